/*
 * Decodes and mixes one voice's block in a single pass with AVX2, or declines by returning the
 * marker phase. Every condition is checked before the first write; then the codes are decoded into
 * the generator's scratch arrays, which the mixing step reads through a run description. The
 * generator's position, phase and accumulator are only read here, and the end of the block is
 * reported through the return value. Builds for other processors get a version that always
 * declines.
 */
#include "synth/cm64/cm32p/voices/cm32p_voice_vectors.hpp"

#if defined(__x86_64__)

#include <algorithm>

#include "synth/cm64/cm32p/voices/cm32p_voice_lanes.hpp"
#include "synth/common/cpu_features.hpp"

namespace {

using cm32p_lanes::Lanes;

constexpr Cm32pDecodeEnd kNotRendered{0, kCm32pNoDecodeEnd};

CM32P_AVX2 inline __attribute__((always_inline)) void decodeGroups(const uint8_t* bank, uint32_t address, bool backward,
                                                                   int groups, int16_t accumulator, int32_t* values,
                                                                   int32_t* deltas) {
    Lanes carry = _mm256_set1_epi16(accumulator);
    for (int n = 0; n < 16 * groups; n += 16) {
        const uint32_t at = backward ? address - uint32_t(n) : address + uint32_t(n);
        const __m128i codes = cm32p_lanes::codesAt(bank, at, backward);
        // Lane 15 holds the sum after the group's last delta; spread over all lanes, it is where
        // the next group starts.
        carry = cm32p_lanes::lastLane(cm32p_lanes::decodeGroup(codes, carry, values + n, deltas + n));
    }
}

template <bool Contiguous>
CM32P_AVX2 Cm32pDecodeEnd renderSteady(Cm32pPcmGenerator& g, int v, uint32_t* out) {
    const uint8_t phase = g.phase[v] & 1;
    const uint32_t bank = g.bank_offset[v];
    if (g.preload_count[v] != 0 || (phase && !g.alternating[v]) ||
        size_t(bank) + kCm32pBankBytes > g.wave_space.size()) {
        return kNotRendered;
    }
    const uint32_t address = (g.position[v] >> kCm32pFractionBits) & kCm32pAddressMask;
    const uint32_t u = g.position[v] & kCm32pFractionMask;
    const uint32_t pitch = g.pitch[v];
    const int w = int((u + uint32_t(kCm32pBlock) * pitch) >> kCm32pFractionBits);
    // The last sample interpolates over three consecutive deltas, so the count is its entry + 3; w
    // + 1 covers the entry the block ends on, which a high pitch can push further.
    const int n = std::max(w + 1, int((u + pitch * uint32_t(kCm32pBlock - 1)) >> kCm32pFractionBits) + 3);
    const uint32_t d = g.direction[v] == kCm32pForward ? kCm32pForward : kCm32pBackward;
    const uint32_t step = phase ? (0u - d) & kCm32pAddressMask : d;
    const bool backward = step != kCm32pForward;
    const uint32_t boundary = phase ? g.loop_start[v] : g.loop_end[v];
    const uint32_t span = (backward ? address - boundary : boundary - address) & kCm32pAddressMask;
    const int groups = (n + 15) / 16;
    const uint32_t room = backward ? address + 1 : kCm32pBankBytes - address;
    // The boundary entry itself may still be used, so span + 1 entries are available. Codes are
    // read in whole groups: n = 34 gives 3 groups, so 48 bytes must fit before the bank's edge.
    if (span + 1 < uint32_t(n) || uint32_t(16 * groups) > room) return kNotRendered;
    int32_t* values = g.scratch_value.data();
    int32_t* deltas = g.scratch_delta.data();
    decodeGroups(g.wave_space.data() + bank, address, backward, groups, g.accumulator[v], values, deltas);
    const Cm32pMixRun run{deltas, values, u, pitch, kCm32pBlock, out};
    cm32p_lanes::mixGroups<false, Contiguous>(run, {g.level[v], 0, 0, 0}, kCm32pBlock / 8);
    return {(address + step * uint32_t(w)) & kCm32pAddressMask, phase};
}

}  // namespace

Cm32pDecodeEnd cm32p_render_steady_voice_vectors(Cm32pPcmGenerator& g, int v, uint32_t* out, size_t stride) {
    if (!synth::hasAvx2()) return kNotRendered;
    return stride == 1 ? renderSteady<true>(g, v, out) : renderSteady<false>(g, v, out);
}

#else

Cm32pDecodeEnd cm32p_render_steady_voice_vectors(Cm32pPcmGenerator&, int, uint32_t*, size_t) {
    return {0, kCm32pNoDecodeEnd};
}

#endif
