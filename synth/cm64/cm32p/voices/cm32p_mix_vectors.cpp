#include "synth/cm64/cm32p/voices/cm32p_mix_vectors.hpp"

#if defined(__x86_64__)

#include "synth/cm64/cm32p/voices/cm32p_voice_lanes.hpp"
#include "synth/common/cpu_features.hpp"

namespace {

constexpr int64_t kLevelLimit = int64_t(1) << 28;

bool inRange(int64_t level) {
    return level >= 0 && level < kLevelLimit;
}

template <bool Ramps>
int mixWhole(const Cm32pMixRun& run, const cm32p_lanes::LevelRamp& ramp) {
    const int groups = run.count / 8;
    cm32p_lanes::mixGroups<Ramps>(run, ramp, groups);
    return 8 * groups;
}

}  // namespace

int cm32p_mix_flat_vectors(const Cm32pMixRun& run, int64_t level) {
    if (!synth::hasAvx2() || !inRange(level)) return 0;
    return mixWhole<false>(run, {int32_t(level), 0, 0, 0});
}

int cm32p_mix_ramp_vectors(const Cm32pMixRun& run, int64_t level, int64_t step) {
    // The levels move one way, so the first and last bound them; the change stays within the last's.
    const int64_t last = level + step * run.count;
    if (!synth::hasAvx2() || !inRange(level) || !inRange(level + step) || !inRange(last)) return 0;
    return mixWhole<true>(run, {int32_t(level), int32_t(step), INT32_MIN, INT32_MAX});
}

int cm32p_mix_ramp_clamped_vectors(const Cm32pMixRun& run, int64_t level, int64_t step, int64_t up, int64_t down) {
    // The levels lie between the first and the target the clamp holds them to; the products of the step stay in
    // 32 bits over a block.
    constexpr int64_t kStepLimit = int64_t(1) << 26;
    const bool small = step > -kStepLimit && step < kStepLimit;
    if (!synth::hasAvx2() || !small || !inRange(level) || !inRange(level + up) || !inRange(level + down)) return 0;
    return mixWhole<true>(run, {int32_t(level), int32_t(step), int32_t(down), int32_t(up)});
}

#else

int cm32p_mix_flat_vectors(const Cm32pMixRun&, int64_t) {
    return 0;
}

int cm32p_mix_ramp_vectors(const Cm32pMixRun&, int64_t, int64_t) {
    return 0;
}

int cm32p_mix_ramp_clamped_vectors(const Cm32pMixRun&, int64_t, int64_t, int64_t, int64_t) {
    return 0;
}

#endif
