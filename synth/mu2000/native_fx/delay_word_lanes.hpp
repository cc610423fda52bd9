#pragma once

#include "synth/mu2000/native_fx/block_lanes_wide.hpp"

namespace smu2000::native_fx {

// kept_delay_word of a whole number of at most 24 bits, which converts to a float exactly. Its 12 significant bits
// are then the float's leading bit and upper 11 stored bits: clearing the lower 12 stored bits rounds the magnitude
// down, as clearing low bits of a two's complement word rounds a positive word; for a negative word the low bits'
// clearing rounds toward minus infinity, so its magnitude is rounded up first (a carry out of the stored bits steps
// the exponent, the next power of two). Magnitudes below 4096 have no low bits set and stay as they are.
inline block_lanes kept_word_of_24_bits(__m128i a) {
    const __m128i bits = _mm_castps_si128(_mm_cvtepi32_ps(a));
    const __m128i up = _mm_and_si128(_mm_srai_epi32(bits, 31), _mm_set1_epi32(0xFFF));
    const __m128i kept = _mm_and_si128(_mm_add_epi32(bits, up), _mm_set1_epi32(~0xFFF));
    return _mm_castsi128_ps(kept) * all_lanes(step_24);
}

BLOCK_LANES_AVX2 inline wide_lanes kept_word_of_24_bits(__m256i a) {
    const __m256i bits = _mm256_castps_si256(_mm256_cvtepi32_ps(a));
    const __m256i up = _mm256_and_si256(_mm256_srai_epi32(bits, 31), _mm256_set1_epi32(0xFFF));
    const __m256i kept = _mm256_and_si256(_mm256_add_epi32(bits, up), _mm256_set1_epi32(~0xFFF));
    return _mm256_mul_ps(_mm256_castsi256_ps(kept), wide_all(step_24));
}

// round_delay_word(truncate_24(x)) in lanes with the two steps joined: the 24-bit word is a whole number of 2^-23
// below 2^23 in magnitude, so the delay-memory step would take back the very integer the truncation made (0 for
// NaN) and clamp nothing; that integer goes straight on to keeping its 12 significant bits.
inline block_lanes truncated_delay_word(block_lanes x) {
    const block_lanes clamped = _mm_min_ps(all_lanes(max_24), _mm_max_ps(all_lanes(-1.0f), x));
    return kept_word_of_24_bits(
        _mm_and_si128(_mm_cvttps_epi32(clamped * all_lanes(scale_24)), _mm_castps_si128(_mm_cmpord_ps(x, x))));
}

// The same join in eight lanes.
BLOCK_LANES_AVX2 inline wide_lanes truncated_delay_word(wide_lanes x) {
    const wide_lanes clamped = _mm256_min_ps(wide_all(max_24), _mm256_max_ps(wide_all(-1.0f), x));
    return kept_word_of_24_bits(_mm256_and_si256(_mm256_cvttps_epi32(clamped * wide_all(scale_24)),
                                                 _mm256_castps_si256(_mm256_cmp_ps(x, x, _CMP_ORD_Q))));
}

// Eight words from position p of a ring of mask + 1 words: at once, or as two groups of four where the ring ends.
BLOCK_LANES_AVX2 inline void store_ring_wide(float* ring, uint32_t mask, uint32_t p, wide_lanes words) {
    const uint32_t at = p & mask;
    if (at + 8 <= mask + 1) {
        _mm256_storeu_ps(ring + at, words);
        return;
    }
    store_ring(ring, mask, p, _mm256_castps256_ps128(words));
    store_ring(ring, mask, p + 4, _mm256_extractf128_ps(words, 1));
}

}  // namespace smu2000::native_fx
