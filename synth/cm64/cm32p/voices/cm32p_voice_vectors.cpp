#include "synth/cm64/cm32p/voices/cm32p_voice_vectors.hpp"

#if defined(__x86_64__)

#include "synth/cm64/cm32p/voices/cm32p_voice_lanes.hpp"

namespace {

using cm32p_lanes::Lanes;

CM32P_AVX2 void renderFlat(const Cm32pFlatVoice& voice, const Cm32pMixRun& run, int groups) {
    Lanes carry = _mm256_set1_epi16(voice.accumulator);
    for (int n = 0; n < 16 * groups; n += 16) {
        const uint32_t at = voice.backward ? voice.address - uint32_t(n) : voice.address + uint32_t(n);
        const __m128i codes = cm32p_lanes::codesAt(voice.bank, at, voice.backward);
        carry = cm32p_lanes::lastLane(cm32p_lanes::decodeGroup(codes, carry, voice.values + n, voice.deltas + n));
    }
    cm32p_lanes::mixGroups<false>(run, {voice.level, 0, 0, 0}, run.count / 8);
}

bool haveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

}  // namespace

bool cm32p_render_flat_voice_vectors(const Cm32pFlatVoice& voice, const Cm32pMixRun& run) {
    const int groups = (voice.decoded + 15) / 16;
    const int64_t room = voice.backward ? int64_t(voice.address) + 1 : int64_t(kCm32pBankBytes) - voice.address;
    if (!haveAvx2() || voice.address > kCm32pAddressMask || 16 * groups > room) return false;
    renderFlat(voice, run, groups);
    return true;
}

#else

bool cm32p_render_flat_voice_vectors(const Cm32pFlatVoice&, const Cm32pMixRun&) {
    return false;
}

#endif
