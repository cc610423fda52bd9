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
// bound, take spacing (the loop less the wrap fraction) off their sums, which adds the wrap fraction to the phase and
// takes the length off the whole part at once. The sums are counted from the steps' base, so that a sum's whole part
// is the frame's offset; the bound is moved with them. A wrapped sum may fall below 0, as its offset does: spacing
// below 2^31 keeps it inside 32 bits.
LOOP_LANES_INLINE void store_once_wrapped_steps(int64_t position, int32_t fraction, int32_t increment, int32_t frames,
                                                int32_t first, int32_t spacing, position_steps& steps) {
    const int32_t from_base = set_steps_base(steps, position) << 15;
    const __m256i wrap_spacing = _mm256_set1_epi32(spacing);
    const __m256i below_wrap = _mm256_set1_epi32(first + from_base - 1), step = _mm256_set1_epi32(8 * increment);
    __m256i sum = _mm256_add_epi32(_mm256_set1_epi32(fraction + from_base),
                                   _mm256_mullo_epi32(frame_ramp(), _mm256_set1_epi32(increment)));
    // At most four eights, each at a place fixed here; the first always, since a wrap takes a frame at least. The
    // phase is the fraction's top eleven bits, shifted out of the sum in two steps that need no mask.
#pragma GCC unroll 4
    for (int32_t i = 0; i < tg_max_frames; i += 8, sum = _mm256_add_epi32(sum, step)) {
        if (i > 0 && i >= frames) break;
        const __m256i wrapped_sum =
            _mm256_sub_epi32(sum, _mm256_and_si256(_mm256_cmpgt_epi32(sum, below_wrap), wrap_spacing));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(steps.phase.data() + i),
                            _mm256_srli_epi32(_mm256_slli_epi32(wrapped_sum, 17), 21));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(steps.offset.data() + i), _mm256_srai_epi32(wrapped_sum, 15));
    }
}

// The single even wrap's steps and where they leave the voice, into steps that hold no wrap yet: the sub-block's
// total reaches first and stays short of the next wrap's bound, first + spacing, and spacing is below 2^31.
LOOP_LANES_INLINE stepped_position store_wrapping_once(int64_t position, int32_t fraction, int32_t increment,
                                                       int32_t frames, int32_t total, int32_t first, int32_t spacing,
                                                       position_steps& steps) {
    steps.wrapped[size_t(frame_reaching(fraction, increment, first))] = 1;
    steps.any_wrapped = 1;
    store_once_wrapped_steps(position, fraction, increment, frames, first, spacing, steps);
    const int32_t end_sum = total - spacing;
    return {position + (end_sum >> 15), end_sum & 0x7FFF, total >= 0x8000};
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
    const int64_t first = (loop.length - position) << 15, spacing = (loop.length << 15) - loop.wrap_fraction;
    const int32_t total = fraction + frames * increment;
    if (first > total || first + spacing <= total || spacing > INT32_MAX) return false;
    steps.end_frame = -1;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(steps.wrapped.data()), _mm256_setzero_si256());
    to = loop_lanes::store_wrapping_once(position, fraction, increment, frames, total, int32_t(first), int32_t(spacing),
                                         steps);
    return true;
}

// The same for steps that hold no wrap and no end yet (a steady plan's), over a sub-block that reaches the end of a
// loop of the given length and wrap fraction that does not end the wave: the sub-block's total is at least
// (length - position) x 2^15. A loop of 2^16 samples or more wraps too seldom to need this way.
__attribute__((target("avx2"))) inline bool held_steps_wrapping_once_clear(int64_t position, int32_t fraction,
                                                                           int32_t increment, int32_t frames,
                                                                           int64_t length, int32_t wrap_fraction,
                                                                           position_steps& steps,
                                                                           stepped_position& to) {
    const int64_t first = (length - position) << 15, spacing = (length << 15) - wrap_fraction;
    const int32_t total = fraction + frames * increment;
    if (position >= length || increment > spacing || first + spacing <= total || spacing > INT32_MAX) return false;
    to = loop_lanes::store_wrapping_once(position, fraction, increment, frames, total, int32_t(first), int32_t(spacing),
                                         steps);
    return true;
}

}  // namespace smu2000
