#pragma once

#include "synth/mu2000/native_fx/block_lanes_wide.hpp"

namespace smu2000::native_fx {

// round_delay_word(truncate_24(x)) in lanes with the two steps joined: the 24-bit word is a whole number of 2^-23
// below 2^23 in magnitude, so the delay-memory step would take back the very integer the truncation made (0 for
// NaN) and clamp nothing; that integer goes straight on to keeping its 12 significant bits.
inline block_lanes truncated_delay_word(block_lanes x) {
    const block_lanes clamped = _mm_min_ps(all_lanes(max_24), _mm_max_ps(all_lanes(-1.0f), x));
    const __m128i a =
        _mm_and_si128(_mm_cvttps_epi32(clamped * all_lanes(scale_24)), _mm_castps_si128(_mm_cmpord_ps(x, x)));
    const __m128i m = _mm_or_si128(_mm_xor_si128(a, _mm_srai_epi32(a, 31)), _mm_set1_epi32(0xFFF));
    const __m128i top =
        _mm_and_si128(_mm_castps_si128(_mm_cvtepi32_ps(_mm_srli_epi32(m, 7))), _mm_set1_epi32(0x7F800000));
    const __m128i lowest = _mm_cvttps_epi32(_mm_castsi128_ps(_mm_sub_epi32(top, _mm_set1_epi32(4 << 23))));
    const __m128i cleared = _mm_and_si128(a, _mm_sub_epi32(_mm_setzero_si128(), lowest));
    return _mm_cvtepi32_ps(cleared) * all_lanes(step_24);
}

// The same join in eight lanes.
BLOCK_LANES_AVX2 inline wide_lanes truncated_delay_word(wide_lanes x) {
    const wide_lanes clamped = _mm256_min_ps(wide_all(max_24), _mm256_max_ps(wide_all(-1.0f), x));
    const __m256i a = _mm256_and_si256(_mm256_cvttps_epi32(clamped * wide_all(scale_24)),
                                       _mm256_castps_si256(_mm256_cmp_ps(x, x, _CMP_ORD_Q)));
    const __m256i m = _mm256_or_si256(_mm256_xor_si256(a, _mm256_srai_epi32(a, 31)), _mm256_set1_epi32(0xFFF));
    const __m256i top = _mm256_and_si256(_mm256_castps_si256(_mm256_cvtepi32_ps(_mm256_srli_epi32(m, 7))),
                                         _mm256_set1_epi32(0x7F800000));
    const __m256i lowest = _mm256_cvttps_epi32(_mm256_castsi256_ps(_mm256_sub_epi32(top, _mm256_set1_epi32(4 << 23))));
    const __m256i cleared = _mm256_and_si256(a, _mm256_sub_epi32(_mm256_setzero_si256(), lowest));
    return _mm256_cvtepi32_ps(cleared) * wide_all(step_24);
}

}  // namespace smu2000::native_fx
