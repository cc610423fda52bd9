#include "synth/cm64/cm32p/voices/cm32p_mix_vectors.hpp"

#if defined(__x86_64__)

#include "synth/cm64/cm32p/voices/cm32p_voice_lanes.hpp"

namespace {

bool haveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

}  // namespace

int cm32p_mix_flat_vectors(const Cm32pMixRun& run, int64_t level) {
    if (!haveAvx2() || level < 0 || level >= (int64_t(1) << 28)) return 0;
    const int groups = run.count / 8;
    cm32p_lanes::mixGroups(run, int32_t(level >> 10), groups);
    return 8 * groups;
}

#else

int cm32p_mix_flat_vectors(const Cm32pMixRun&, int64_t) {
    return 0;
}

#endif
