#pragma once

#include <array>
#include <cstdint>

#include "synth/mu2000/native_fx/block_lanes_wide.hpp"

namespace smu2000::native_fx {

// A tap of a delay memory of mask + 1 words moved by a control: frame j reads between the words at
// base + j - k and the one before it, k being the whole part of control[j] * depth, and truncates the
// interpolated value. The frames are independent, so eight or four run at a time and the rest one by one.
void read_modulated_tap(const float* memory, uint32_t mask, const float* control, float depth, uint32_t base,
                        float* out, int32_t frames);

// saturating_int32 in eight lanes, as the four-lane form: NaN gives 0, values beyond the range its end.
BLOCK_LANES_AVX2 inline __m256i saturating_int32(wide_lanes x) {
    const __m256i whole = _mm256_cvttps_epi32(x);
    const __m256i over = _mm256_castps_si256(_mm256_cmp_ps(x, wide_all(2147483648.0f), _CMP_GE_OS));
    const __m256i capped =
        _mm256_or_si256(_mm256_andnot_si256(over, whole), _mm256_and_si256(over, _mm256_set1_epi32(0x7FFFFFFF)));
    return _mm256_and_si256(capped, _mm256_castps_si256(_mm256_cmp_ps(x, x, _CMP_ORD_Q)));
}

// The words at p - 1 (older) and p (newer) of eight places p, one per lane.
struct wide_word_pairs {
    wide_lanes older, newer;
};

// The pairs of eight places anywhere in a ring of mask + 1 words, pair by pair.
BLOCK_LANES_AVX2 inline wide_word_pairs scattered_pairs(const float* memory, uint32_t mask, __m256i places) {
    alignas(32) std::array<uint32_t, 8> p;
    _mm256_store_si256(reinterpret_cast<__m256i*>(p.data()), places);
    const word_pairs low = ring_pairs(memory, mask, {p[0], p[1], p[2], p[3]});
    const word_pairs high = ring_pairs(memory, mask, {p[4], p[5], p[6], p[7]});
    return {_mm256_set_m128(high.first, low.first), _mm256_set_m128(high.second, low.second)};
}

// Eight frames of a moved tap from frame first of its run on, each depth samples back (whole part k, fraction
// depth - k) from first + lane: the words at p - 1 and p, interpolated and truncated as the four-lane form does.
// The caller keeps only the lanes of used. A control moves slowly, so the used lanes mostly share one whole part:
// their words are then one run of the memory, read in two loads where the run does not cross the memory's end;
// else they are read in pairs.
BLOCK_LANES_AVX2 inline wide_lanes interpolated_eight(const float* memory, uint32_t mask, uint32_t first,
                                                      wide_lanes depth, __m256i used) {
    const __m256i whole = saturating_int32(depth);
    const __m256i shared = _mm256_cmpeq_epi32(whole, _mm256_broadcastd_epi32(_mm256_castsi256_si128(whole)));
    const uint32_t run = (first - uint32_t(_mm256_cvtsi256_si32(whole)) - 1) & mask;
    wide_word_pairs w;
    if (_mm256_testc_si256(shared, used) != 0 && run + 9 <= mask + 1) {
        w = {_mm256_loadu_ps(memory + run), _mm256_loadu_ps(memory + run + 1)};
    } else {
        const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        w = scattered_pairs(memory, mask,
                            _mm256_sub_epi32(_mm256_add_epi32(_mm256_set1_epi32(int32_t(first)), lanes), whole));
    }
    return truncate_24(w.newer + (w.older - w.newer) * (depth - _mm256_cvtepi32_ps(whole)));
}

}  // namespace smu2000::native_fx
