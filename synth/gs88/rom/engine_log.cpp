/*
 * Routes log lines through an atomic sink pointer, loaded once per line so a concurrent reset
 * cannot null it before the call.
 */
#include "synth/gs88/rom/engine_log.hpp"

#include <atomic>
#include <cstdio>

namespace gs88 {

namespace {

std::atomic<LogSink> sink{nullptr};

}  // namespace

void setLogSink(LogSink s) {
    sink.store(s);
}

void logLine(const char* line) {
    if (LogSink s = sink.load()) {
        s(line);
    } else {
        std::fprintf(stderr, "[gs88] %s\n", line);
    }
}

}  // namespace gs88
