#include "synth/cm64/pdsp/pdsp_lane_build.hpp"

#include <atomic>

namespace {

std::atomic<bool> baseline_only{false};

}  // namespace

bool pdsp_have_avx2() {
#if defined(__x86_64__)
    static const bool have = __builtin_cpu_supports("avx2");
    return have && !baseline_only.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

void pdsp_limit_to_baseline(bool on) {
    baseline_only.store(on, std::memory_order_relaxed);
}
