#pragma once

#include "synth/mu2000/native_fx/block_lanes_wide.hpp"

namespace smu2000::native_fx {

// round_delay_word(truncate_24(x)) in lanes with the two steps joined: the 24-bit word is a whole number of 2^-23
// below 2^23 in magnitude, so the delay-memory step would take back the very integer the truncation made (0 for
// NaN) and clamp nothing; that integer goes straight on to keeping its 12 significant bits.
inline block_lanes truncated_delay_word(block_lanes x) {
    const block_lanes clamped = _mm_min_ps(all_lanes(max_24), _mm_max_ps(all_lanes(-1.0f), x));
    return kept_delay_word(
        _mm_and_si128(_mm_cvttps_epi32(clamped * all_lanes(scale_24)), _mm_castps_si128(_mm_cmpord_ps(x, x))));
}

// The same join in eight lanes.
BLOCK_LANES_AVX2 inline wide_lanes truncated_delay_word(wide_lanes x) {
    const wide_lanes clamped = _mm256_min_ps(wide_all(max_24), _mm256_max_ps(wide_all(-1.0f), x));
    return kept_delay_word(_mm256_and_si256(_mm256_cvttps_epi32(clamped * wide_all(scale_24)),
                                            _mm256_castps_si256(_mm256_cmp_ps(x, x, _CMP_ORD_Q))));
}

}  // namespace smu2000::native_fx
