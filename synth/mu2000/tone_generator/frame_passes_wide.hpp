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
// Those increments stepped from position and fraction as running_steps_wide steps them, in the same pass (the
// increments are not kept); returns the sum after the last frame.
int32_t lfo_steps_wide(const lfo_run& run, int32_t frames, const lfo_pitch_shape& lfo, int32_t lowest,
                       const int32_t* choices, int64_t position, int32_t fraction, position_steps& steps);
// A stage moving level toward target by the steps of a rate from clock t on, never past it: each frame's level before
// its step, plus offset, into out, up to frames or through the frame whose step reaches the target. Returns the frames
// written, with level where they leave it; none when it starts at the target.
int32_t approach_wide(int32_t& level, int32_t target, const rate_form& rate, uint32_t t, int32_t frames, int32_t offset,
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

}  // namespace smu2000
