#pragma once

#include <immintrin.h>

#include <cstdint>

#include "synth/mu2000/tone_generator/lfo_progression.hpp"
#include "synth/mu2000/tone_generator/tone_generator.hpp"

namespace smu2000 {

// Eight-frame forms of a voice's per-frame passes, for machines with AVX2. Each writes up to the next multiple of
// eight frames (the arrays have room) and gives the same values as the four-frame forms.
bool frame_passes_wide_supported();

// The LFO's phase after each of the frames into phases[1] onwards (phases[0] is start), a plain progression of
// rate. Returns whether any of them landed among the skipped values.
bool lfo_phases_wide(int32_t start, int32_t rate, int32_t frames, int32_t* phases);
// Each frame's pitch: the voice's own pitch (own[0], or own[i] when gliding) plus the LFO's offset at the frame's
// phase, the phases a plain progression of rate from start (no step lands among the skipped values). Returns
// whether every frame's pitch is the first's.
bool lfo_pitches_wide(int32_t start, int32_t rate, int32_t frames, const lfo_pitch_shape& lfo, const int32_t* own,
                      bool gliding, int32_t* pitch);
// The increments of a voice in its loop by table (indexed by pitch from -8192 to 8191), each pitch plus tuning
// clamped to that range; zeros past the last frame.
void looped_increments_wide(const int32_t* table, const int32_t* pitch, int32_t frames, int32_t tuning, int32_t* out);
// The increments of a voice in its loop whose LFO, on one slope of its wave, moves the pitch over at most eight
// values: frame i takes choices[o - lowest] (eight of them readable), o the offset at the run's phase of frame i,
// lowest the least offset of the frames; zeros past the last frame.
void lfo_increments_wide(const lfo_run& run, int32_t frames, const lfo_pitch_shape& lfo, int32_t lowest,
                         const int32_t* choices, int32_t* out);
// A stage moving level toward target by the steps of a rate from clock t on, never past it: each frame's level before
// its step, plus offset, into out, up to frames or through the frame whose step reaches the target. Returns the frames
// written, with level where they leave it; none when it starts at the target.
int32_t approach_wide(int32_t& level, int32_t target, const rate_form& rate, uint32_t t, int32_t frames, int32_t offset,
                      int32_t* out);
// The LFO's amplitude offsets of frames 0 to frames - 1 (a multiple of eight): the source at each frame's phase (the
// triangle's, with no quarter turn, or the phase's top 12 bits) times depth, shifted down by 5. The phases are
// phases[i] where given, else a plain progression of rate from start, wrapped into the cycle.
void lfo_amps_wide(int32_t start, int32_t rate, const int32_t* phases, int32_t frames, bool triangle, int32_t depth,
                   int32_t* out);
// Each frame's gain, level_gain of its envelope level plus the LFO's amplitude offset (neither is ever negative);
// level and amp hold values up to the next multiple of eight, and the gains past the last frame are zeros.
void gain_row_wide(const int32_t* level, const int32_t* amp, int32_t frames, float* gain);
// The steps of frames from position and fraction moved by the increments (zeros past the last frame) as running
// sums; returns the sum after the last frame.
int32_t running_steps_wide(int64_t position, int32_t fraction, const int32_t* increments, int32_t frames,
                           position_steps& steps);

// The fraction counted from the steps' base, which is set for a sub-block from position: a sum's whole part is then
// the offset, and its fraction is unchanged.
inline int32_t fraction_from_base(int64_t position, int32_t fraction, position_steps& steps) {
    return fraction + (set_steps_base(steps, position) << 15);
}

// Eight frames' running sums from frame i on, counted from the steps' base, as their 11-bit phases and offsets.
__attribute__((target("avx2"), always_inline)) inline void store_eight_steps(__m256i sum, int32_t i,
                                                                             position_steps& steps) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(steps.phase.data() + i),
                        _mm256_srli_epi32(_mm256_and_si256(sum, _mm256_set1_epi32(0x7FFF)), 4));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(steps.offset.data() + i), _mm256_srli_epi32(sum, 15));
}

// The steps of running_steps_wide for one increment throughout. Every steady voice takes them each sub-block, so
// they are here, to be inlined into the wide plan.
__attribute__((target("avx2"))) inline void held_steps_wide(int64_t position, int32_t fraction, int32_t increment,
                                                            int32_t frames, position_steps& steps) {
    const __m256i step = _mm256_set1_epi32(8 * increment);
    const __m256i ramp = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(increment));
    __m256i sum = _mm256_add_epi32(_mm256_set1_epi32(fraction_from_base(position, fraction, steps)), ramp);
    for (int32_t i = 0; i < frames; i += 8, sum = _mm256_add_epi32(sum, step)) store_eight_steps(sum, i, steps);
}

// The steps of running_steps_wide where frames 0 to first_second - 1 take the increment first and the rest second:
// the sums before frame i are fraction + i x first + max(i - first_second, 0) x (second - first), which no running
// sum need carry. A steady voice whose LFO moves its pitch by one takes them, so they are here, to be inlined into
// its plan.
__attribute__((target("avx2"))) inline void two_increment_steps_wide(int64_t position, int32_t fraction, int32_t first,
                                                                     int32_t second, int32_t first_second,
                                                                     int32_t frames, position_steps& steps) {
    const __m256i ramp = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i step = _mm256_set1_epi32(8 * first), eight = _mm256_set1_epi32(8);
    const __m256i changes = _mm256_set1_epi32(second - first), zero = _mm256_setzero_si256();
    __m256i sum = _mm256_add_epi32(_mm256_set1_epi32(fraction_from_base(position, fraction, steps)),
                                   _mm256_mullo_epi32(ramp, _mm256_set1_epi32(first)));
    __m256i past = _mm256_sub_epi32(ramp, _mm256_set1_epi32(first_second));
    for (int32_t i = 0; i < frames; i += 8) {
        const __m256i taken = _mm256_mullo_epi32(_mm256_max_epi32(past, zero), changes);
        store_eight_steps(_mm256_add_epi32(sum, taken), i, steps);
        sum = _mm256_add_epi32(sum, step);
        past = _mm256_add_epi32(past, eight);
    }
}

// The eight-lane pieces of the LFO-chosen steps, which a steady voice's plan takes inline.
namespace frame_lanes {

#define FRAME_LANES_INLINE __attribute__((target("avx2"), always_inline)) inline

FRAME_LANES_INLINE __m256i frame_ramp() {
    return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
}

// Each frame's sum of x through it: the sums within each four, then the lower four's total carried into the upper.
FRAME_LANES_INLINE __m256i sums_through(__m256i x) {
    const __m256i upper_half = _mm256_setr_epi32(0, 0, 0, 0, 3, 3, 3, 3);
    __m256i through = _mm256_add_epi32(x, _mm256_slli_si256(x, 4));
    through = _mm256_add_epi32(through, _mm256_slli_si256(through, 8));
    const __m256i carry = _mm256_permutevar8x32_epi32(through, upper_half);
    return _mm256_add_epi32(through, _mm256_blend_epi32(_mm256_setzero_si256(), carry, 0xF0));
}

// tri(x) of eight phases.
FRAME_LANES_INLINE __m256i triangle_lanes(__m256i x) {
    const __m256i bits = _mm256_set1_epi32(0xFFE);
    const __m256i falling = _mm256_and_si256(_mm256_srai_epi32(_mm256_slli_epi32(x, 14), 31), bits);
    return _mm256_xor_si256(_mm256_and_si256(_mm256_srli_epi32(x, 5), bits), falling);
}

// The LFO's pitch offsets at eight phases. X_turned says that a triangle's phases come a quarter turn on (plus
// 0x10000) and not wrapped into the cycle: its source reads only bits 6 to 17, which the wrap leaves alone.
template <bool X_triangle, bool X_turned = false>
FRAME_LANES_INLINE __m256i offsets_at(__m256i phase, __m256i depth, __m128i shift) {
    __m256i source;
    if constexpr (X_triangle) {
        source = triangle_lanes(X_turned ? phase : _mm256_add_epi32(phase, _mm256_set1_epi32(0x10000)));
    } else {
        source = _mm256_srli_epi32(phase, 6);
    }
    // The source less 2048 fits 16 bits: a multiply-add with (depth, 0) pairs gives its product with the depth.
    return _mm256_sra_epi32(_mm256_madd_epi16(_mm256_sub_epi32(source, _mm256_set1_epi32(2048)), depth), shift);
}

// The increments of lfo_increments_wide eight frames at a time, from frame 0 on. X_lands clear says that no step of
// the run lands among the skipped values, so that its jump is never looked for.
template <bool X_triangle, bool X_lands = true>
class lfo_increment_lanes {
public:
    FRAME_LANES_INLINE lfo_increment_lanes(const lfo_run& run, int32_t frames, const lfo_pitch_shape& lfo,
                                           int32_t lowest, const int32_t* choices)
        : step_(_mm256_set1_epi32(8 * run.rate)),
          depth_(_mm256_set1_epi32(lfo.depth)),
          table_(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(choices))),
          least_(_mm256_set1_epi32(lowest)),
          shift_(_mm_cvtsi32_si128(lfo.shift)),
          frames_(frames) {
        const __m256i ramp = _mm256_mullo_epi32(frame_ramp(), _mm256_set1_epi32(run.rate));
        s_ = _mm256_add_epi32(_mm256_set1_epi32(X_triangle ? run.start + 0x10000 : run.start), ramp);
        if constexpr (X_lands) place_ = _mm256_add_epi32(_mm256_set1_epi32(run.jump_place), ramp);
    }

    // The increments of frames i to i + 7, zeros past the last frame; the next call gives the eight after them.
    FRAME_LANES_INLINE __m256i next(int32_t i) {
        const __m256i live = _mm256_cmpgt_epi32(_mm256_set1_epi32(frames_ - i), frame_ramp());
        return _mm256_and_si256(next_whole(i), live);
    }

    // next for eight frames that all lie within the sub-block.
    FRAME_LANES_INLINE __m256i next_whole(int32_t) {
        __m256i phase = s_;
        if constexpr (X_lands) {
            const __m256i jump =
                _mm256_and_si256(_mm256_cmpgt_epi32(place_, _mm256_set1_epi32(0x1FFF)), _mm256_set1_epi32(0x40));
            phase = _mm256_add_epi32(phase, jump);
            place_ = _mm256_add_epi32(place_, step_);
        }
        // The triangle's phases run a quarter turn on and need no wrap.
        if constexpr (!X_triangle) phase = _mm256_and_si256(phase, _mm256_set1_epi32(0x3FFFF));
        const __m256i offset = offsets_at<X_triangle, true>(phase, depth_, shift_);
        s_ = _mm256_add_epi32(s_, step_);
        return _mm256_permutevar8x32_epi32(table_, _mm256_sub_epi32(offset, least_));
    }

private:
    __m256i step_, depth_, table_, least_;
    __m128i shift_;
    int32_t frames_;
    __m256i s_, place_;
};

// Eight frames' steps from frame i on, moved by their increments x from running, the sum before frame i; the sum
// after them.
FRAME_LANES_INLINE __m256i step_eight(__m256i x, __m256i running, int32_t i, position_steps& steps) {
    const __m256i through = sums_through(x);
    store_eight_steps(_mm256_add_epi32(running, _mm256_sub_epi32(through, x)), i, steps);
    return _mm256_add_epi32(running, _mm256_permutevar8x32_epi32(through, _mm256_set1_epi32(7)));
}

// The steps of frames from position and fraction moved by the increments that source gives eight frames at a time,
// as running sums; returns the sum after the last frame. Only a last eight that runs past the sub-block needs its
// increments past the last frame cleared, and mostly a sub-block is whole eights.
template <class X_source>
FRAME_LANES_INLINE int32_t running_steps(X_source& source, int64_t position, int32_t fraction, int32_t frames,
                                         position_steps& steps) {
    const int32_t from_base = fraction_from_base(position, fraction, steps);
    __m256i running = _mm256_set1_epi32(from_base);
    int32_t i = 0;
    for (; i + 8 <= frames; i += 8) running = step_eight(source.next_whole(i), running, i, steps);
    if (i < frames) running = step_eight(source.next(i), running, i, steps);
    return _mm_cvtsi128_si32(_mm256_castsi256_si128(running)) - (from_base - fraction);
}

template <bool X_triangle, bool X_lands>
FRAME_LANES_INLINE int32_t lfo_steps_of(const lfo_run& run, int32_t frames, const lfo_pitch_shape& lfo, int32_t lowest,
                                        const int32_t* choices, int64_t position, int32_t fraction,
                                        position_steps& steps) {
    lfo_increment_lanes<X_triangle, X_lands> lanes(run, frames, lfo, lowest, choices);
    return running_steps(lanes, position, fraction, frames, steps);
}

#undef FRAME_LANES_INLINE

}  // namespace frame_lanes

// The increments of lfo_increments_wide stepped from position and fraction as running_steps_wide steps them, in the
// same pass (the increments are not kept); returns the sum after the last frame. A steady voice whose LFO moves its
// pitch takes them each sub-block, so they are here, to be inlined into its plan. X_lands clear says that no step of
// the run lands among the skipped values.
template <bool X_lands = true>
__attribute__((target("avx2"))) inline int32_t lfo_steps_wide(const lfo_run& run, int32_t frames,
                                                              const lfo_pitch_shape& lfo, int32_t lowest,
                                                              const int32_t* choices, int64_t position,
                                                              int32_t fraction, position_steps& steps) {
    if (lfo.triangle)
        return frame_lanes::lfo_steps_of<true, X_lands>(run, frames, lfo, lowest, choices, position, fraction, steps);
    return frame_lanes::lfo_steps_of<false, X_lands>(run, frames, lfo, lowest, choices, position, fraction, steps);
}

}  // namespace smu2000
