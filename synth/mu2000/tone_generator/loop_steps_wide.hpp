#pragma once

#include <immintrin.h>

#include <cstdint>

#include "synth/mu2000/tone_generator/tone_generator.hpp"

namespace smu2000 {

// A looping voice's loop as its stepping sees it: the length L, what a wrap adds to the fraction
// (loop_fraction x 512) and whether reaching L ends the wave instead of wrapping it.
struct loop_bounds {
    int64_t length = 0;
    int32_t wrap_fraction = 0;
    bool ends = false;
};

// Where a voice stands after a sub-block's steps, and whether any frame carried into the position.
struct stepped_position {
    int64_t position = 0;
    int32_t fraction = 0;
    bool moved = false;
};

// The steps of a voice in its loop over 1 to 32 frames (for machines with AVX2), for a sub-block in which a frame
// may reach the loop's end: from position and fraction moved by increments (zeros past the last frame up to the next
// multiple of eight) or, when increments is null, by held_increment throughout. The wraps and the end are found by
// counting the frames to them from the running sums of the increments, and each frame's position and phase follow
// from its sum and the wraps before it: the same steps as carrying the phase frame by frame, one wrap at most per
// frame, stopping at the end frame.
stepped_position looped_steps_wide(int64_t position, int32_t fraction, const int32_t* increments,
                                   int32_t held_increment, int32_t frames, const loop_bounds& loop,
                                   position_steps& steps);

// The pieces of the single-wrap pass below, which a steady voice's plan takes inline.
namespace loop_lanes {

#define LOOP_LANES_INLINE __attribute__((target("avx2"), always_inline)) inline

LOOP_LANES_INLINE __m256i frame_ramp() {
    return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
}

// The first frame whose sum after it, fraction + (frame + 1) x increment, reaches bound: fraction < bound and bound
// within the sub-block's total, so the increment is above 0.
inline int32_t frame_reaching(int32_t fraction, int32_t increment, int64_t bound) {
    return int32_t((uint32_t(bound - fraction) + uint32_t(increment) - 1) / uint32_t(increment)) - 1;
}

// Whether every wrap of a held increment brings the position back short of the loop's end: from a position short
// of it, a step and a wrap fraction that together carry less than the whole loop never leave it at the length or
// past. Then the bound of each wrap is the one before it plus the loop less the wrap fraction.
inline bool wraps_evenly(int64_t position, int32_t increment, const loop_bounds& loop) {
    return !loop.ends && position < loop.length && int64_t(increment) + loop.wrap_fraction <= loop.length << 15;
}

// The steps of a held increment that wraps once, evenly: the frames whose sums before them reach first, the wrap's
// bound, add the wrap fraction to their sums and take the length off their whole parts. The sums are counted from the
// steps' base, so that a sum's whole part is the frame's offset; the bound is moved with them.
LOOP_LANES_INLINE void store_once_wrapped_steps(int64_t position, int32_t fraction, int32_t increment, int32_t frames,
                                                int32_t first, int32_t length, int32_t wrap_fraction,
                                                position_steps& steps) {
    const int32_t from_base = set_steps_base(steps, position) << 15;
    const __m256i fraction_mask = _mm256_set1_epi32(0x7FFF);
    const __m256i wrap_sum = _mm256_set1_epi32(wrap_fraction), wrap_length = _mm256_set1_epi32(length);
    const __m256i below_wrap = _mm256_set1_epi32(first + from_base - 1), step = _mm256_set1_epi32(8 * increment);
    __m256i sum = _mm256_add_epi32(_mm256_set1_epi32(fraction + from_base),
                                   _mm256_mullo_epi32(frame_ramp(), _mm256_set1_epi32(increment)));
    // At most four eights, each at a place fixed here.
#pragma GCC unroll 4
    for (int32_t i = 0; i < tg_max_frames; i += 8, sum = _mm256_add_epi32(sum, step)) {
        if (i >= frames) break;
        const __m256i after = _mm256_cmpgt_epi32(sum, below_wrap);
        const __m256i wrapped_sum = _mm256_add_epi32(sum, _mm256_and_si256(after, wrap_sum));
        const __m256i whole =
            _mm256_sub_epi32(_mm256_srli_epi32(wrapped_sum, 15), _mm256_and_si256(after, wrap_length));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(steps.phase.data() + i),
                            _mm256_srli_epi32(_mm256_and_si256(wrapped_sum, fraction_mask), 4));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(steps.offset.data() + i), whole);
    }
}

}  // namespace loop_lanes

// The same as looped_steps_wide for held_increment throughout where it wraps exactly once within the sub-block and
// every wrap brings the position back short of the loop's end (the usual sub-block of a voice held in a short loop),
// in one pass over the frames; false, with nothing written, for the others. Inline, so that the steady plan pays no
// call for it.
__attribute__((target("avx2"))) inline bool held_steps_wrapping_once_wide(int64_t position, int32_t fraction,
                                                                          int32_t increment, int32_t frames,
                                                                          const loop_bounds& loop,
                                                                          position_steps& steps, stepped_position& to) {
    if (!loop_lanes::wraps_evenly(position, increment, loop)) return false;
    // Taken apart before the stores into the steps, which the compiler cannot tell from the loop's fields.
    const int64_t length = loop.length;
    const int32_t wrap_fraction = loop.wrap_fraction;
    const int32_t total = fraction + frames * increment;
    const int64_t first = (length - position) << 15;
    if (first > total || first + (length << 15) - wrap_fraction <= total) return false;
    steps.end_frame = -1;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(steps.wrapped.data()), _mm256_setzero_si256());
    steps.wrapped[size_t(loop_lanes::frame_reaching(fraction, increment, first))] = 1;
    steps.any_wrapped = 1;
    loop_lanes::store_once_wrapped_steps(position, fraction, increment, frames, int32_t(first), int32_t(length),
                                         wrap_fraction, steps);
    const int32_t end_sum = total + wrap_fraction;
    to = {position + (end_sum >> 15) - length, end_sum & 0x7FFF, total >= 0x8000};
    return true;
}

}  // namespace smu2000
