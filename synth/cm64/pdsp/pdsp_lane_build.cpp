/*
 * Chooses between the two builds by combining the processor's AVX2 support with a process-wide
 * flag, which orders no other data and so needs only relaxed access.
 */
#include "synth/cm64/pdsp/pdsp_lane_build.hpp"

#include <atomic>

#include "synth/common/cpu_features.hpp"

namespace {

std::atomic<bool> baseline_only{false};

}  // namespace

bool pdsp_have_avx2() {
#if defined(__x86_64__)
    return synth::hasAvx2() && !baseline_only.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

void pdsp_limit_to_baseline(bool on) {
    baseline_only.store(on, std::memory_order_relaxed);
}
