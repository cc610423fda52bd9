/*
 * Hands each line to the sink, loaded atomically once so that the tested and the called pointer
 * agree.
 */
#include "synth/cm64/la/la_log.hpp"

#include <atomic>
#include <cstdio>

namespace {

std::atomic<LaLogSink> sink{nullptr};

}  // namespace

void la_set_log_sink(LaLogSink s) {
    sink.store(s);
}

void la_log(const char* line) {
    if (LaLogSink s = sink.load()) {
        s(line);
    } else {
        std::fprintf(stderr, "[cm64] %s\n", line);
    }
}
