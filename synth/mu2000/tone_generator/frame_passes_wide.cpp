/*
 * Computes a voice's per-frame numbers eight frames to an AVX2 vector: LFO phases, pitches,
 * increments, envelope levels, gains and sample steps. A pass keeps its running value in a vector
 * whose lanes are consecutive frames, and moves it on by eight frames per turn. Lanes past the
 * last frame are stored as they come, cleared to zero or dropped from the returned answer,
 * depending on the pass. The passes share no state and meet only through arrays: looped increments
 * read pitches, running steps read increments, and gains read levels and amplitude offsets. None
 * of them tests the processor, so the support check has to come first.
 */
#include "synth/mu2000/tone_generator/frame_passes_wide.hpp"

#include <immintrin.h>

#include <bit>

#include "synth/common/cpu_features.hpp"

// Enables AVX2 for one function at a time, so the file itself can be built for a lesser baseline.
// A helper that takes or returns vectors needs it as well as its callers.
#define FRAME_PASSES_AVX2 __attribute__((target("avx2")))

namespace smu2000 {
namespace {

using frame_lanes::frame_ramp;
using frame_lanes::lfo_increment_lanes;
using frame_lanes::offsets_at;
using frame_lanes::running_steps;
using frame_lanes::sums_through;

// The LFO's cycle is 18 bits long: a running sum wraps by this mask, so sums may be carried
// unwrapped and masked only where they are used.
constexpr int32_t lfo_phase_mask = 0x3FFFF;

// One bit for each of the first frames.
uint64_t frame_bits(int32_t frames) {
    // Needs frames below 64, as a 64-bit shift by 64 is undefined. For 12 frames it gives 0xFFF,
    // which drops the bits of lanes 12 to 15 in the second group.
    return (uint64_t{1} << frames) - 1;
}

// The bits of the lanes where a phase sum falls among the skipped values.
FRAME_PASSES_AVX2 uint64_t skipped_lanes(__m256i sum) {
    // Tests bits 6 to 13 alone, so a sum is hit when its low 14 bits are 0x2000 to 0x203F. Bits 14
    // and up are ignored, which is why the sum need not be wrapped first.
    const __m256i hit = _mm256_cmpeq_epi32(_mm256_and_si256(sum, _mm256_set1_epi32(0x3FC0)), _mm256_set1_epi32(0x2000));
    return uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(hit)));
}

// The bits of the lanes whose value differs from first's.
FRAME_PASSES_AVX2 uint64_t differing_lanes(__m256i x, __m256i first) {
    // The complement also sets the bits above the eight lanes. Without the 0xFF they would be
    // shifted into the places of later frames.
    return uint32_t(~_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(x, first))) & 0xFF);
}

// The steps of a rate at eight sample clocks.
FRAME_PASSES_AVX2 __m256i rate_steps(const rate_form& rate, __m256i t) {
    const __m256i one = _mm256_set1_epi32(1), pattern = _mm256_set1_epi32(rate.pattern);
    switch (rate.kind) {
        case rate_form::fast: {
            // Bit t mod 8 of the pattern picks one of two steps, (1 << shift) - 1 or (2 << shift)
            // - 1: with a shift of 3, 7 or 15.
            const __m256i k =
                _mm256_and_si256(_mm256_srlv_epi32(pattern, _mm256_and_si256(t, _mm256_set1_epi32(7))), one);
            return _mm256_sub_epi32(_mm256_sllv_epi32(_mm256_add_epi32(k, one), _mm256_set1_epi32(rate.shift)), one);
        }
        case rate_form::middle: {
            // Odd clocks always step by one. Even clocks step only where the pattern has a bit for
            // their pair of clocks, the pairs repeating every eight.
            const __m256i phase = _mm256_and_si256(_mm256_srli_epi32(t, 1), _mm256_set1_epi32(7));
            return _mm256_or_si256(_mm256_and_si256(t, one), _mm256_and_si256(_mm256_srlv_epi32(pattern, phase), one));
        }
        case rate_form::slow: {
            const __m256i shift = _mm256_set1_epi32(rate.shift);
            // Only clocks that are multiples of 1 << shift can step, and then only if their
            // pattern bit is set. With a shift of 4, clock 48 is on the beat and reads pattern bit
            // 3, while clock 49 gives zero.
            const __m256i on_beat = _mm256_cmpeq_epi32(_mm256_and_si256(t, _mm256_set1_epi32((1 << rate.shift) - 1)),
                                                       _mm256_setzero_si256());
            const __m256i phase = _mm256_and_si256(_mm256_srlv_epi32(t, shift), _mm256_set1_epi32(15));
            return _mm256_and_si256(_mm256_and_si256(_mm256_srlv_epi32(pattern, phase), one), on_beat);
        }
        default:
            return _mm256_set1_epi32(127);
    }
}

template <bool X_triangle>
FRAME_PASSES_AVX2 void increments_of(const lfo_run& run, int32_t frames, const lfo_pitch_shape& lfo, int32_t lowest,
                                     const int32_t* choices, int32_t* out) {
    // The lanes object carries its own phase from call to call, so next has to be called once per
    // group, in order from frame 0.
    lfo_increment_lanes<X_triangle> lanes(run, frames, lfo, lowest, choices);
    for (int32_t i = 0; i < frames; i += 8) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), lanes.next(i));
}

// Increments read from memory eight frames at a time.
class stored_increments {
public:
    explicit stored_increments(const int32_t* increments) : increments_(increments) {}
    FRAME_PASSES_AVX2 [[gnu::always_inline]] __m256i next(int32_t i) const {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(increments_ + i));
    }
    // The stored increments are zeros past the last frame already.
    FRAME_PASSES_AVX2 [[gnu::always_inline]] __m256i next_whole(int32_t i) const { return next(i); }

private:
    // Borrowed, not owned: the array must outlive this object and be readable up to the next
    // multiple of eight frames.
    const int32_t* increments_;
};

// The pitches of lfo_pitches_wide with the wave and the glide chosen once: each frame's phase is the running sum
// start + i x rate within the cycle, and the first frame's pitch, against which the others are compared, is found
// before the loop.
template <bool X_triangle, bool X_gliding>
FRAME_PASSES_AVX2 bool pitches_of(int32_t start, int32_t rate, int32_t frames, const lfo_pitch_shape& lfo,
                                  const int32_t* own, int32_t* pitch) {
    const __m256i mask = _mm256_set1_epi32(lfo_phase_mask), step = _mm256_set1_epi32(8 * rate);
    const __m256i depth = _mm256_set1_epi32(lfo.depth);
    const __m128i shift = _mm_cvtsi32_si128(lfo.shift);
    const __m256i steady = _mm256_set1_epi32(own[0]);
    // Found by the scalar offset function, so the result relies on it agreeing exactly with
    // offsets_at for the same phase.
    const __m256i first = _mm256_set1_epi32(own[0] + lfo_pitch_offset(start, lfo));
    __m256i s = _mm256_add_epi32(_mm256_set1_epi32(start), _mm256_mullo_epi32(frame_ramp(), _mm256_set1_epi32(rate)));
    uint64_t differs = 0;
    for (int32_t i = 0; i < frames; i += 8, s = _mm256_add_epi32(s, step)) {
        // The phase goes in without a quarter turn, since offsets_at adds the triangle's own
        // unless told otherwise.
        const __m256i offset = offsets_at<X_triangle>(_mm256_and_si256(s, mask), depth, shift);
        __m256i base = steady;
        if constexpr (X_gliding) base = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(own + i));
        const __m256i p = _mm256_add_epi32(offset, base);
        // Shifting by i gives each frame its own bit, so one 64-bit word covers the whole
        // sub-block.
        differs |= differing_lanes(p, first) << i;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pitch + i), p);
    }
    // Lanes past the last frame hold pitches too, which may differ from the first; their bits must
    // not count.
    return (differs & frame_bits(frames)) == 0;
}

}  // namespace

bool frame_passes_wide_supported() {
    return synth::hasAvx2();
}

FRAME_PASSES_AVX2 bool lfo_phases_wide(int32_t start, int32_t rate, int32_t frames, int32_t* phases) {
    phases[0] = start;
    const __m256i mask = _mm256_set1_epi32(lfo_phase_mask), step = _mm256_set1_epi32(8 * rate);
    // The vector begins one step on, because phases[0] is already written. With the stores
    // starting at phases + 1, the array needs one entry more than the rounded-up frame count.
    __m256i s =
        _mm256_add_epi32(_mm256_set1_epi32(start + rate), _mm256_mullo_epi32(frame_ramp(), _mm256_set1_epi32(rate)));
    uint64_t lands = 0;
    for (int32_t i = 0; i < frames; i += 8, s = _mm256_add_epi32(s, step)) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(phases + 1 + i), _mm256_and_si256(s, mask));
        // Bit i stands for phases[i + 1]; start itself is not tested. From 0x1FF0 at a rate of
        // 0x20, the first step gives 0x2010, which counts as landing.
        lands |= skipped_lanes(s) << i;
    }
    return (lands & frame_bits(frames)) != 0;
}

FRAME_PASSES_AVX2 bool lfo_pitches_wide(int32_t start, int32_t rate, int32_t frames, const lfo_pitch_shape& lfo,
                                        const int32_t* own, bool gliding, int32_t* pitch) {
    using pass = bool (*)(int32_t, int32_t, int32_t, const lfo_pitch_shape&, const int32_t*, int32_t*);
    // By triangle, then gliding.
    static constexpr pass passes[2][2] = {{pitches_of<false, false>, pitches_of<false, true>},
                                          {pitches_of<true, false>, pitches_of<true, true>}};
    // Choosing the variant here keeps both tests out of the frame loop. When not gliding, only
    // own[0] is read.
    return passes[lfo.triangle ? 1 : 0][gliding ? 1 : 0](start, rate, frames, lfo, own, pitch);
}

FRAME_PASSES_AVX2 void lfo_increments_wide(const lfo_run& run, int32_t frames, const lfo_pitch_shape& lfo,
                                           int32_t lowest, const int32_t* choices, int32_t* out) {
    if (lfo.triangle) {
        increments_of<true>(run, frames, lfo, lowest, choices, out);
    } else {
        increments_of<false>(run, frames, lfo, lowest, choices, out);
    }
}

FRAME_PASSES_AVX2 void looped_increments_wide(const int32_t* table, const int32_t* pitch, int32_t frames,
                                              int32_t tuning, int32_t* out) {
    const __m256i offset = _mm256_set1_epi32(tuning);
    const __m256i lowest = _mm256_set1_epi32(-8192), highest = _mm256_set1_epi32(8191);
    for (int32_t i = 0; i < frames; i += 8) {
        const __m256i sum = _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pitch + i)), offset);
        // The clamp also bounds the table index for lanes past the last frame, which are gathered
        // before being cleared. A pitch of 8000 with a tuning of 500 becomes 8191 and reads
        // table[16383].
        const __m256i q = _mm256_max_epi32(_mm256_min_epi32(sum, highest), lowest);
        // All ones in lanes that are real frames: with 12 frames and i at 8, four is compared with
        // 0 to 7 and the first four lanes stay.
        const __m256i live = _mm256_cmpgt_epi32(_mm256_set1_epi32(frames - i), frame_ramp());
        const __m256i step = _mm256_and_si256(_mm256_i32gather_epi32(table + 8192, q, 4), live);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), step);
    }
}

FRAME_PASSES_AVX2 int32_t approach_wide(int32_t& level, int32_t target, const rate_form& rate, uint32_t t,
                                        int32_t frames, int32_t offset, int32_t* out) {
    // Nothing is written here, and the later code relies on a distance of at least one.
    if (level == target) return 0;
    const bool rising = level < target;
    const __m256i from = _mm256_set1_epi32(level + offset);
    // The distance moved through each frame, against the distance to the target; no steps past the last frame.
    const __m256i short_of = _mm256_set1_epi32((rising ? target - level : level - target) - 1);
    __m256i moved = _mm256_setzero_si256();
    for (int32_t i = 0; i < frames; i += 8) {
        const __m256i live = _mm256_cmpgt_epi32(_mm256_set1_epi32(frames - i), frame_ramp());
        // The clock is added as unsigned so that it may wrap round without signed overflow.
        const __m256i clock = _mm256_add_epi32(_mm256_set1_epi32(int32_t(t + uint32_t(i))), frame_ramp());
        const __m256i x = _mm256_and_si256(rate_steps(rate, clock), live);
        const __m256i after = _mm256_add_epi32(moved, sums_through(x)), before = _mm256_sub_epi32(after, x);
        // The frames up to the one that reaches the target: those that start short of it.
        const __m256i short_before = _mm256_andnot_si256(_mm256_cmpgt_epi32(before, short_of), live);
        // The masked store leaves entries after the reaching frame untouched. From 100 to 110 in
        // steps of 7, it writes 100 and 107, and the call returns 2 with level at 110.
        _mm256_maskstore_epi32(out + i, short_before,
                               rising ? _mm256_add_epi32(from, before) : _mm256_sub_epi32(from, before));
        // Being above the distance less one means having covered the distance. Steps are never
        // negative, so once a lane has reached the target all later ones have too, and the lowest
        // set bit is the first to arrive.
        const auto reached = uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(after, short_of))));
        if (reached != 0) {
            // Set to the target itself, so whatever the last step would have overshot is dropped.
            level = target;
            return i + std::countr_zero(reached) + 1;
        }
        // Lane 7 holds the total through the group and is spread to all lanes as the next group's
        // start. Cleared steps past the last frame keep it right for a partial group.
        moved = _mm256_permutevar8x32_epi32(after, _mm256_set1_epi32(7));
    }
    const int32_t total = _mm256_cvtsi256_si32(moved);
    level += rising ? total : -total;
    return frames;
}

FRAME_PASSES_AVX2 void lfo_amps_wide(int32_t start, int32_t rate, const int32_t* phases, int32_t frames, bool triangle,
                                     int32_t depth, int32_t* out) {
    const __m256i step = _mm256_set1_epi32(8 * rate), mask = _mm256_set1_epi32(lfo_phase_mask);
    const __m256i bits = _mm256_set1_epi32(0xFFE), amp_depth = _mm256_set1_epi32(depth);
    __m256i progression =
        _mm256_add_epi32(_mm256_set1_epi32(start), _mm256_mullo_epi32(frame_ramp(), _mm256_set1_epi32(rate)));
    for (int32_t i = 0; i < frames; i += 8, progression = _mm256_add_epi32(progression, step)) {
        // Given phases are not masked here, so they must already lie within the cycle; the saw's
        // source would otherwise exceed 12 bits.
        const __m256i phase = phases != nullptr ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(phases + i))
                                                : _mm256_and_si256(progression, mask);
        __m256i source = _mm256_srli_epi32(phase, 6);
        if (triangle) {
            // Bit 17 marks the second half of the cycle. Moved to the sign and spread, it inverts
            // the ramp there: the source climbs from 0 to 0xFFE at phase 0x1FFFF, stays 0xFFE at
            // 0x20000 and falls back to 0.
            const __m256i falling = _mm256_and_si256(_mm256_srai_epi32(_mm256_slli_epi32(phase, 14), 31), bits);
            source = _mm256_xor_si256(_mm256_and_si256(_mm256_srli_epi32(phase, 5), bits), falling);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            _mm256_srai_epi32(_mm256_mullo_epi32(source, amp_depth), 5));
    }
}

FRAME_PASSES_AVX2 void gain_row_wide(const int32_t* level, const int32_t* amp, int32_t frames, float* gain) {
    const __m256i fraction_mask = _mm256_set1_epi32(1023), unity = _mm256_set1_epi32(1 << 26);
    const __m256i silent_above = _mm256_set1_epi32(16382);
    const __m256 scale = _mm256_set1_ps(0x1p-26f);
    for (int32_t i = 0; i < frames; i += 8) {
        const __m256i g = _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(level + i)),
                                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(amp + i)));
        const __m256i live = _mm256_cmpgt_epi32(_mm256_set1_epi32(frames - i), frame_ramp());
        // Each 1024 of g halves the gain, with a straight line between: g of 0 gives 1, 512 gives
        // 0.75, 1024 gives 0.5 and 1536 gives 0.375. A sounding g shifts by at most 15, and the
        // mantissa is a multiple of 1 << 15, so neither the shift nor the conversion to float
        // loses bits.
        const __m256i mantissa = _mm256_sub_epi32(unity, _mm256_slli_epi32(_mm256_and_si256(g, fraction_mask), 15));
        const __m256i value = _mm256_srlv_epi32(mantissa, _mm256_srli_epi32(g, 10));
        // A sum of 16383 or more is silent, as are lanes past the last frame. The mask's zero bits
        // make an exact 0.0f.
        const __m256i sounding = _mm256_andnot_si256(_mm256_cmpgt_epi32(g, silent_above), live);
        const __m256 x = _mm256_mul_ps(_mm256_cvtepi32_ps(value), scale);
        _mm256_storeu_ps(gain + i, _mm256_and_ps(x, _mm256_castsi256_ps(sounding)));
    }
}

FRAME_PASSES_AVX2 int32_t running_steps_wide(int64_t position, int32_t fraction, const int32_t* increments,
                                             int32_t frames, position_steps& steps) {
    // This source does not clear increments past the last frame, so nonzero ones there would end
    // up in the returned sum. That sum is not wrapped: a fraction of 100 and two increments of
    // 20000 return 40100.
    stored_increments source(increments);
    return running_steps(source, position, fraction, frames, steps);
}

}  // namespace smu2000
