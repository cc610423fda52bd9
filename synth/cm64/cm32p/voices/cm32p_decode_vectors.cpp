/*
 * Decodes delta codes into running sums and deltas by groups of sixteen, carrying the sum from one
 * group to the next. It may stop short of the count near a bank edge, or decode nothing, so the
 * returned number tells the caller where to resume.
 */
#include "synth/cm64/cm32p/voices/cm32p_decode_vectors.hpp"

#include "synth/cm64/cm32p/voices/cm32p_pcm_voice.hpp"

#if defined(__x86_64__)

#include "synth/cm64/cm32p/voices/cm32p_voice_lanes.hpp"
#include "synth/common/cpu_features.hpp"

namespace {

using cm32p_lanes::Lanes;

CM32P_AVX2 int decodeRun(const uint8_t* bank, uint32_t address, bool backward, int count, int32_t* values,
                         int32_t* deltas, int32_t& sum) {
    // Bytes left up to the bank's edge in the reading direction: backward from address 5 leaves 6,
    // so no group is loaded and the result is 0.
    const int64_t room = backward ? int64_t(address) + 1 : int64_t(kCm32pBankBytes) - address;
    // The running sum stays in a vector from group to group, off the scalar registers.
    Lanes carry = _mm256_set1_epi16(int16_t(sum));
    int n = 0;
    while (n < count && n + 16 <= room) {
        const uint32_t at = backward ? address - uint32_t(n) : address + uint32_t(n);
        const Lanes running =
            cm32p_lanes::decodeGroup(cm32p_lanes::codesAt(bank, at, backward), carry, values + n, deltas + n);
        const int taken = count - n < 16 ? count - n : 16;
        // With count 20 the second group takes 4, so the sum comes from lane 3; the later lanes
        // already include codes past the run.
        if (taken < 16) {
            alignas(32) int16_t sums[16];
            _mm256_store_si256(reinterpret_cast<Lanes*>(sums), running);
            sum = sums[taken - 1];
            return n + taken;
        }
        carry = cm32p_lanes::lastLane(running);
        n += 16;
    }
    if (n > 0) sum = int16_t(_mm256_extract_epi16(carry, 0));
    return n;
}

}  // namespace

int cm32p_decode_run_vectors(const uint8_t* bank, uint32_t address, bool backward, int count, int32_t* values,
                             int32_t* deltas, int32_t& sum) {
    if (!synth::hasAvx2() || address > kCm32pAddressMask) return 0;
    return decodeRun(bank, address, backward, count, values, deltas, sum);
}

#else

int cm32p_decode_run_vectors(const uint8_t*, uint32_t, bool, int, int32_t*, int32_t*, int32_t&) {
    return 0;
}

#endif
