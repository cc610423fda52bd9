/*
 * Vectors are used only while an atomic switch, initially true, and a processor test made once
 * both allow it; off x86-64 the test fails.
 */
#include "machine/video/pixel_vectors.hpp"

#include <atomic>

namespace x68k {

namespace {

std::atomic<bool> allowed{true};

bool processorHasVectors() {
#if defined(__x86_64__)
    static const bool have = __builtin_cpu_supports("sse4.1");
    return have;
#else
    return false;
#endif
}

}  // namespace

bool pixelVectors() {
    return allowed.load(std::memory_order_relaxed) && processorHasVectors();
}

void allowPixelVectors(bool allow) {
    allowed.store(allow, std::memory_order_relaxed);
}

}  // namespace x68k
