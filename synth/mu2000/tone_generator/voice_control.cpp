#include "synth/mu2000/tone_generator/voice_control.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "synth/mu2000/tone_generator/frame_passes_wide.hpp"
#include "synth/mu2000/tone_generator/loop_steps_wide.hpp"
#include "synth/mu2000/tone_generator/tone_generator.hpp"
#include "synth/mu2000/tone_generator/voice_interpolation.hpp"

#define VOICE_CONTROL_AVX2 __attribute__((target("avx2")))

namespace smu2000 {
namespace {

constexpr std::array<uint8_t, 8> rate_pattern_fast = {0x00, 0x20, 0x44, 0xA2, 0x55, 0x75, 0xEE, 0xFE};
constexpr std::array<uint8_t, 8> rate_pattern_mid = {0x00, 0x01, 0x22, 0xA8, 0x55, 0xAB, 0x77, 0xFD};
constexpr std::array<uint16_t, 8> rate_pattern_slow = {0x5555, 0x5557, 0x5757, 0x5777, 0x7777, 0x777F, 0x7F7F, 0x7FFF};
constexpr int32_t lfo_phase_mask = 0x3FFFF;

constexpr float attenuation_of(int32_t l) {
    return (1.0f - float(l % 16) / 32.0f) / float(1u << (l / 16));
}

// The gains of the attenuations a send and a pan sum to short of silence, 0 to 254, each exact as the division gives
// it; a voice's sends take them at every pan or send write.
constexpr std::array<float, 255> attenuation_gains = [] {
    std::array<float, 255> gains{};
    for (int32_t l = 0; l < int32_t(gains.size()); ++l) gains[size_t(l)] = attenuation_of(l);
    return gains;
}();

int32_t floor_div8(int32_t r) {
    return r >= 0 ? r / 8 : -((-r + 7) / 8);
}

int32_t sext14(int32_t v) {
    return ((v & 0x3FFF) ^ 0x2000) - 0x2000;
}

int32_t triangle(int32_t x) {
    return ((x >> 5) & 0xFFE) ^ ((x >> 17) & 1 ? 0xFFE : 0);
}

// One bit for each of the first frames: the four-frame passes gather their lanes' bits and drop those past the last
// frame once.
uint64_t frame_bits(int32_t frames) {
    return (uint64_t{1} << frames) - 1;
}

int32_t advance_lfo(int32_t phase, int32_t rate) {
    const int32_t s = phase + rate;
    int32_t p = s & lfo_phase_mask;
    // The phase never rests in the 64 values 0x2000-0x203F of a 0x4000 block.
    if ((s & 0x3FC0) == 0x2000) p |= 0x40;
    return p;
}

// The phase after each of the frames into phases[1] onwards, frame by frame.
void walk_lfo_phases(int32_t start, int32_t rate, int32_t frames, int32_t* phases) {
    phases[0] = start;
    for (int32_t i = 0; i < frames; ++i) phases[i + 1] = advance_lfo(phases[i], rate);
}

// The phases of a plain progression, when no step lands among the values a phase skips, four frames at a time
// (phases has room up to the next multiple of four).
void lfo_phases(int32_t start, int32_t rate, int32_t frames, int32_t* phases) {
    phases[0] = start;
    __m128i s = _mm_setr_epi32(start + rate, start + 2 * rate, start + 3 * rate, start + 4 * rate);
    const __m128i step = _mm_set1_epi32(4 * rate), mask = _mm_set1_epi32(lfo_phase_mask);
    for (int32_t i = 0; i < frames; i += 4, s = _mm_add_epi32(s, step)) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(phases + 1 + i), _mm_and_si128(s, mask));
    }
}

// tri(x) of four phases.
__m128i triangle_lanes(__m128i x) {
    const __m128i bits = _mm_set1_epi32(0xFFE);
    const __m128i falling = _mm_and_si128(_mm_srai_epi32(_mm_slli_epi32(x, 14), 31), bits);
    return _mm_xor_si128(_mm_and_si128(_mm_srli_epi32(x, 5), bits), falling);
}

// Whether the frames' pitches all equal the first.
bool pitch_holds(const int32_t* pitch, int32_t frames) {
    const __m128i first = _mm_set1_epi32(pitch[0]);
    uint64_t differs = 0;
    for (int32_t i = 0; i < frames; i += 4) {
        const __m128i same = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pitch + i)), first);
        differs |= uint64_t(~_mm_movemask_ps(_mm_castsi128_ps(same)) & 0xF) << i;
    }
    return (differs & frame_bits(frames)) == 0;
}

// The pitch of each frame: the voice's own pitch (own[0] throughout, or own[i] when it glides) plus the LFO's
// offset at the frame's phase, which a depth of 0 leaves out. Four frames at a time, past the last frame up to the
// next multiple of four. Returns whether every frame's pitch is the first's.
bool frame_pitches(const tg_voice& v, const int32_t* phases, int32_t frames, const int32_t* own, bool gliding,
                   int32_t* out) {
    if (v.lfo_pitch_depth == 0) {
        for (int32_t i = 0; i < ((frames + 3) & ~3); ++i) out[i] = own[gliding ? i : 0];
        return !gliding || pitch_holds(out, frames);
    }
    // The source less 2048 fits 16 bits: a multiply-add with (depth, 0) pairs gives its product with the depth.
    const __m128i depth = _mm_set1_epi32(v.lfo_pitch_depth);
    const __m128i shift = _mm_cvtsi32_si128(v.lfo_pitch_wide ? 9 : 12);
    const __m128i centre = _mm_set1_epi32(2048), half_turn = _mm_set1_epi32(0x10000);
    const __m128i steady = _mm_set1_epi32(own[0]);
    __m128i first = _mm_setzero_si128();
    uint64_t differs = 0;
    for (int32_t i = 0; i < frames; i += 4) {
        const __m128i phase = _mm_loadu_si128(reinterpret_cast<const __m128i*>(phases + i));
        const __m128i source =
            v.lfo_wave != 0 ? triangle_lanes(_mm_add_epi32(phase, half_turn)) : _mm_srli_epi32(phase, 6);
        const __m128i offset = _mm_sra_epi32(_mm_madd_epi16(_mm_sub_epi32(source, centre), depth), shift);
        const __m128i base = gliding ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(own + i)) : steady;
        const __m128i pitch = _mm_add_epi32(offset, base);
        if (i == 0) first = _mm_shuffle_epi32(pitch, _MM_SHUFFLE(0, 0, 0, 0));
        differs |= uint64_t(~_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(pitch, first))) & 0xF) << i;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), pitch);
    }
    return (differs & frame_bits(frames)) == 0;
}

// The LFO's amplitude offsets at each of the frames' phases: the plan's, or a plain progression from its start.
void lfo_amp(const tg_voice& v, const voice_plan& plan, int32_t frames, int32_t* out) {
    std::array<int32_t, tg_max_frames> progression;
    const int32_t* phases = plan.phases.data();
    if (!plan.phases_filled) {
        for (int32_t i = 0; i < frames; ++i)
            progression[size_t(i)] = (plan.lfo_start + i * v.lfo_rate) & lfo_phase_mask;
        phases = progression.data();
    }
    if (v.lfo_wave != 0) {
        for (int32_t i = 0; i < frames; ++i) out[i] = (triangle(phases[i]) * v.lfo_amp_depth) >> 5;
    } else {
        for (int32_t i = 0; i < frames; ++i) out[i] = ((phases[i] >> 6) * v.lfo_amp_depth) >> 5;
    }
}

// The phase step of a pitch: one wave sample per frame (0x8000) at pitch 0, doubling every 1,024.
int32_t phase_increment(const std::array<uint16_t, 1024>& exp_table, int32_t p) {
    const int32_t octave = (p >> 10) & 0xF;
    return (int32_t(exp_table[size_t(p & 0x3FF)]) * 1024) >> (octave ^ 7);
}

constexpr int32_t lowest_pitch = -8192;
constexpr int32_t highest_pitch = 8191;

using increment_array = std::array<int32_t, highest_pitch - lowest_pitch + 1>;

// The phase step of every pitch from lowest_pitch to highest_pitch, by pitch less lowest_pitch.
[[gnu::noinline]] increment_array make_increment_table() {
    increment_array t{};
    for (int32_t p = lowest_pitch; p <= highest_pitch; ++p) {
        t[size_t(p - lowest_pitch)] = phase_increment(pitch_exp_table(), p);
    }
    return t;
}

const increment_array& increment_table() {
    static const increment_array table = make_increment_table();
    return table;
}

// The phase step of a pitch within a voice's loop: with its tuning and clamped.
int32_t looped_increment_of(const increment_array& table, int32_t pitch, int32_t tuning) {
    return table[size_t(std::clamp(pitch + tuning, lowest_pitch, highest_pitch) - lowest_pitch)];
}

// The table's entry at the signed 16-bit lane X_lane of q.
template <int X_lane>
int32_t table_entry(const int32_t* table, __m128i q) {
    return table[int16_t(_mm_extract_epi16(q, X_lane))];
}

// The increments of a voice in its loop, four frames at a time with zeros past the last frame up to the next
// multiple of four: the pitch and tuning clamped, each looked up by table. The clamp works on 16-bit lanes; packing
// saturates a sum outside them to a value the clamp takes to the same bound.
void looped_increments(const int32_t* pitch, int32_t frames, int32_t tuning, int32_t* out) {
    const int32_t* table = increment_table().data() - lowest_pitch;
    const __m128i offset = _mm_set1_epi32(tuning);
    const __m128i lowest = _mm_set1_epi16(int16_t(lowest_pitch)), highest = _mm_set1_epi16(int16_t(highest_pitch));
    for (int32_t i = 0; i < frames; i += 4) {
        const __m128i sum = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pitch + i)), offset);
        const __m128i q = _mm_max_epi16(_mm_min_epi16(_mm_packs_epi32(sum, sum), highest), lowest);
        __m128i step = _mm_setr_epi32(table_entry<0>(table, q), table_entry<1>(table, q), table_entry<2>(table, q),
                                      table_entry<3>(table, q));
        if (frames - i < 4) {
            const __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
            step = _mm_and_si128(step, _mm_cmplt_epi32(lane, _mm_set1_epi32(frames - i)));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), step);
    }
}

// Four frames' running sums from frame i on as their 11-bit phases and their offsets, the start lying odd past the
// steps' base.
void store_four_steps(__m128i sum, __m128i odd, int32_t i, position_steps& steps) {
    const __m128i fraction_mask = _mm_set1_epi32(0x7FFF);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(steps.phase.data() + i),
                     _mm_srli_epi32(_mm_and_si128(sum, fraction_mask), 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(steps.offset.data() + i), _mm_add_epi32(_mm_srli_epi32(sum, 15), odd));
}

// The length at which a voice's steps wrap or end: its loop's, 1024 for a looping wave with no loop length.
int64_t stepped_length(const tg_voice& v) {
    return v.loop_length == 0 && !v.one_shot && !v.reverse ? 1024 : v.loop_length;
}

// A voice past its first pass moved on by a sub-block's running sum.
void advance_past_first_pass(tg_voice& v, int32_t total) {
    v.position += total >> 15;
    v.fraction = total & 0x7FFF;
}

// The voice moved on by a sub-block's running sum.
void advance_by(tg_voice& v, int32_t total) {
    if (total >= 0x8000) v.first_pass = 0;
    advance_past_first_pass(v, total);
}

// A looping voice whose sub-block stays short of the loop's end: the phase is the running sum of the increments
// (they are never negative, and 32 of them stay far inside 32 bits), its whole part the position. Carrying it frame
// by frame gives the same steps. Four frames at a time, so increments holds zeros up to the next multiple of four.
// False, with nothing changed, when the loop would wrap or end within the sub-block.
bool step_within_loop(tg_voice& v, int32_t frames, const int32_t* increments, bool wide, position_steps& steps) {
    const int64_t length = stepped_length(v);
    if (wide) {
        const int32_t total = running_steps_wide(v.position, v.fraction, increments, frames, steps);
        if (v.position + (total >> 15) >= length) return false;
        advance_by(v, total);
        return true;
    }
    const __m128i odd = _mm_set1_epi32(set_steps_base(steps, v.position));
    __m128i running = _mm_set1_epi32(v.fraction);
    for (int32_t i = 0; i < frames; i += 4) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(increments + i));
        __m128i through = _mm_add_epi32(x, _mm_slli_si128(x, 4));
        through = _mm_add_epi32(through, _mm_slli_si128(through, 8));
        const __m128i sum = _mm_add_epi32(running, _mm_sub_epi32(through, x));
        store_four_steps(sum, odd, i, steps);
        running = _mm_add_epi32(running, _mm_shuffle_epi32(through, _MM_SHUFFLE(3, 3, 3, 3)));
    }
    // The steps written are of no account when the loop wraps: the frame-by-frame walk writes them again.
    const int32_t total = _mm_cvtsi128_si32(running);
    if (v.position + (total >> 15) >= length) return false;
    advance_by(v, total);
    return true;
}

// The same for a pitch that holds over the sub-block: the running sums are a plain progression of the one
// increment, and nothing is written when the loop would wrap or end.
[[gnu::always_inline]] inline bool step_held_within_loop(tg_voice& v, int32_t frames, int32_t increment, bool wide,
                                                         position_steps& steps) {
    const int64_t length = stepped_length(v);
    const int32_t total = v.fraction + frames * increment;
    if (v.position + (total >> 15) >= length) return false;
    if (wide) {
        held_steps_wide(v.position, v.fraction, increment, frames, steps);
        advance_by(v, total);
        return true;
    }
    const __m128i odd = _mm_set1_epi32(set_steps_base(steps, v.position));
    const __m128i step = _mm_set1_epi32(4 * increment);
    __m128i sum = _mm_add_epi32(_mm_set1_epi32(v.fraction), _mm_setr_epi32(0, increment, 2 * increment, 3 * increment));
    for (int32_t i = 0; i < frames; i += 4, sum = _mm_add_epi32(sum, step)) {
        store_four_steps(sum, odd, i, steps);
    }
    advance_by(v, total);
    return true;
}

// The positions frame by frame, for a voice not yet in its loop or one that wraps or ends within the sub-block; the
// pitch of frame i is pitch[i x pitch_stride].
[[gnu::noinline]] void walk_positions(tg_voice& v, int32_t frames, const int32_t* pitch, int32_t pitch_stride,
                                      position_steps& steps) {
    const auto& exp_table = pitch_exp_table();
    const increment_array& table = increment_table();
    const bool ends = v.one_shot || v.reverse;
    const int64_t length = stepped_length(v);
    // The running state stays in locals: the stores into the steps could otherwise alias it.
    int64_t position = v.position;
    int32_t fraction = v.fraction;
    bool in_loop = v.in_loop != 0;
    bool moved = false;
    set_steps_base(steps, position);
    const int64_t base = steps.base;
    for (int32_t i = 0; i < frames; ++i) {
        steps.offset[size_t(i)] = int32_t(position - base);
        steps.phase[size_t(i)] = fraction >> 4;
        const int32_t p = pitch[i * pitch_stride];
        fraction += in_loop ? looped_increment_of(table, p, v.loop_tuning) : phase_increment(exp_table, p);
        // Whether the phase carries into the position follows the pitch from frame to frame: no branch on it.
        const bool carries = fraction >= 0x8000;
        moved |= carries;
        position += fraction >> 15;
        fraction &= 0x7FFF;
        in_loop |= carries & (position >= 0);
        if (!(carries & (position >= length))) [[likely]]
            continue;
        if (ends) {
            steps.end_frame = i;
            break;
        }
        position -= length;
        fraction += v.loop_fraction * 512;
        if (fraction >= 0x8000) {
            position += 1;
            fraction &= 0x7FFF;
        }
        steps.wrapped[size_t(i)] = 1;
        steps.any_wrapped = 1;
    }
    v.position = position;
    v.fraction = fraction;
    v.in_loop = in_loop ? 1 : 0;
    if (moved) v.first_pass = 0;
}

// The voice where its steps leave it.
void move_to(tg_voice& v, const stepped_position& to) {
    v.position = to.position;
    v.fraction = to.fraction;
    if (to.moved) v.first_pass = 0;
}

// A voice in its loop whose sub-block may reach the loop's end, its wraps and end counted rather than walked.
[[gnu::always_inline]] inline void wrap_steps(tg_voice& v, int32_t frames, const int32_t* increments,
                                              int32_t held_increment, const loop_bounds& loop, position_steps& steps) {
    stepped_position to;
    if (increments != nullptr ||
        !held_steps_wrapping_once_wide(v.position, v.fraction, held_increment, frames, loop, steps, to)) {
        to = looped_steps_wide(v.position, v.fraction, increments, held_increment, frames, loop, steps);
    }
    move_to(v, to);
}

// wrap_steps apart, for the ways on which a wrap is rare; a steady voice on a short loop wraps every few sub-blocks,
// and its plan takes the single even wrap inline.
[[gnu::noinline]] void step_wrapping_wide(tg_voice& v, int32_t frames, const int32_t* increments,
                                          int32_t held_increment, position_steps& steps) {
    const loop_bounds loop{stepped_length(v), v.loop_fraction * 512, v.one_shot || v.reverse};
    wrap_steps(v, frames, increments, held_increment, loop, steps);
}

// rate_step, inlined into the per-frame loops of the envelopes and glides.
[[gnu::always_inline]] inline int32_t step_of_rate(int32_t r, uint32_t t) {
    if (r >= 120) return 127;
    if (r >= 72) {
        const bool k = (rate_pattern_fast[size_t(r % 8)] >> (t % 8)) & 1;
        return ((k ? 4 : 2) << (r / 8 - 9)) - 1;
    }
    if (r >= 64) {
        if (t & 1) return 1;
        return (rate_pattern_mid[size_t(r % 8)] >> ((t >> 1) % 8)) & 1;
    }
    // Slow glides reach here with negative indexes: the pattern and the spacing follow r by floor division.
    const int32_t s = 8 - floor_div8(r);
    if (t & ((1u << s) - 1)) return 0;
    return (rate_pattern_slow[size_t(r - 8 * floor_div8(r))] >> ((t >> s) % 16)) & 1;
}

// The envelope rests: sustaining at its second decay level with nothing to end it within the sub-block.
bool envelope_holds(const tg_voice& v, int32_t end_frame) {
    return v.eg_stage == 2 && v.eg_level == v.decay_level[1] && end_frame < 0 && !v.key_off;
}

// Whether the LFO leaves a steady voice's pitch where its last look-up found it: the phases from start to last stay
// among those that have that look-up's offset.
bool lfo_pitch_unmoved(const tg_voice& v, int32_t start, int32_t last) {
    return start >= v.steady_hold_from && last <= v.steady_hold_end;
}

// The phases from start on that keep the LFO's offset at start, which then need no look again.
[[gnu::always_inline]] inline void hold_phases_from(tg_voice& v, int32_t start, const lfo_pitch_shape& shape) {
    v.steady_hold_from = start;
    v.steady_hold_end = lfo_offset_end(start, shape);
}

// The pitch of a steady voice held at the LFO's offset at phase start, its increment looked up again only when the
// pitch has moved since the last sub-block.
void hold_lfo_pitch(tg_voice& v, int32_t start, int32_t offset, lfo_pitch_shape shape) {
    const int32_t pitch = v.steady_own + offset;
    if (pitch != v.steady_pitch) {
        v.steady_pitch = pitch;
        v.steady_increment = looped_increment_of(increment_table(), pitch, v.loop_tuning);
    }
    hold_phases_from(v, start, shape);
}

// The increments of the eight pitches from the voice's own pitch plus lowest: where none is clamped, the table's
// own run of them; else each clamped into choices.
[[gnu::always_inline]] inline const int32_t* pitch_choices(const tg_voice& v, int32_t lowest,
                                                           std::array<int32_t, 8>& choices) {
    const increment_array& table = increment_table();
    const int32_t first = v.steady_own + lowest + v.loop_tuning;
    if (first >= lowest_pitch && first + 7 <= highest_pitch) return table.data() + (first - lowest_pitch);
    for (int32_t k = 0; k < 8; ++k)
        choices[size_t(k)] = looped_increment_of(table, v.steady_own + lowest + k, v.loop_tuning);
    return choices.data();
}

// The fields of a steady voice's plan that every steady sub-block gives the same values; a steady voice is past its
// first pass. Mostly set again after a steady sub-block's wrap, so the wrap flags are cleared in one store.
VOICE_CONTROL_AVX2 [[gnu::always_inline]] inline void set_steady_form(voice_plan& plan) {
    plan.first_pass = 0;
    plan.steps.end_frame = -1;
    static_assert(sizeof(plan.steps.wrapped) == sizeof(__m256i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(plan.steps.wrapped.data()), _mm256_setzero_si256());
    plan.steps.any_wrapped = 0;
    plan.phases_filled = 0;
    plan.was_ended = 0;
    plan.steady_gain = 1;
    plan.sounds_held = 1;
    plan.steady_form = 1;
}

// The steps of a steady voice at its held increment into its plan, or false, with nothing changed, where its wave
// would end.
VOICE_CONTROL_AVX2 [[gnu::always_inline]] inline bool step_steady_held(tg_voice& v, int32_t frames, voice_plan& plan) {
    // The voice moves on before the steps are stored, so that nothing of it is read again after them.
    const int64_t position = v.position;
    const int32_t fraction = v.fraction, increment = v.steady_increment;
    const int32_t total = fraction + frames * increment;
    if (position + (total >> 15) < v.steady_length) [[likely]] {
        advance_past_first_pass(v, total);
        held_steps_wide(position, fraction, increment, frames, plan.steps);
        return true;
    }
    if (v.one_shot || v.reverse) return false;
    plan.steady_form = 0;
    // A steady voice keeps its loop's length, and its wave does not end there; its plan's steps hold no wrap yet.
    const int32_t wrap_fraction = v.loop_fraction * 512;
    stepped_position to;
    if (!held_steps_wrapping_once_clear(position, fraction, increment, frames, v.steady_length, wrap_fraction,
                                        plan.steps, to)) [[unlikely]] {
        const loop_bounds loop{v.steady_length, wrap_fraction, false};
        to = looped_steps_wide(position, fraction, nullptr, increment, frames, loop, plan.steps);
    }
    move_to(v, to);
    return true;
}

// The steps of a steady voice whose LFO moves its pitch within the sub-block, on one slope of its wave and over at
// most eight pitches from its offset lowest: each frame's increment is chosen among those pitches' increments, with
// no table look-up per frame, and stepped as the full plan steps it. False, with the voice unchanged, where the wave
// would end: the full plan takes those. X_lands as in steady_sub_block.
template <bool X_lands>
VOICE_CONTROL_AVX2 [[gnu::always_inline]] inline bool step_lfo_pitches(tg_voice& v, lfo_run run, int32_t lowest, int32_t frames,
                                                           voice_plan& plan) {
    position_steps& steps = plan.steps;
    const lfo_pitch_shape shape{v.lfo_pitch_depth, v.lfo_pitch_wide ? 9 : 12, v.lfo_wave != 0};
    alignas(32) std::array<int32_t, 8> choices;
    const int32_t* chosen = pitch_choices(v, lowest, choices);
    // Mostly the loop goes on past the sub-block: the increments are stepped as they are formed. The steps written
    // are of no account when it wraps or ends.
    const int32_t total = lfo_steps_wide<X_lands>(run, frames, shape, lowest, chosen, v.position, v.fraction, steps);
    if (v.position + (total >> 15) < v.steady_length) {
        advance_past_first_pass(v, total);
        return true;
    }
    if (v.one_shot || v.reverse) return false;
    alignas(32) std::array<int32_t, tg_max_frames> increments;
    lfo_increments_wide(run, frames, shape, lowest, chosen, increments.data());
    plan.steady_form = 0;
    step_wrapping_wide(v, frames, increments.data(), 0, steps);
    return true;
}

// The steps of a steady voice whose phases, start to last on one slope of the LFO's wave with no step landing among
// the skipped values, run from among those that keep its held pitch on to the pitch one away, to (the offset at
// last): the frames up to the held phases' end take the held increment and the rest the next pitch's, at which the
// voice is then held. False, with the voice unchanged, where the start lies outside the held phases, the pitch moves
// by more or the loop would wrap or end: the chosen steps take those.
VOICE_CONTROL_AVX2 [[gnu::always_inline]] inline bool step_past_held_pitch(tg_voice& v, const lfo_run& run,
                                                                           int32_t last, int32_t to, int32_t frames,
                                                                           const lfo_pitch_shape& shape,
                                                                           voice_plan& plan) {
    if (run.start < v.steady_hold_from || run.start > v.steady_hold_end) return false;
    const int32_t pitch = v.steady_own + to;
    if (std::abs(pitch - v.steady_pitch) != 1) return false;
    // The held phases end before last, which lies within the sub-block.
    const int32_t held_frames = lfo_frames_through(run.start, run.rate, v.steady_hold_end);
    const int32_t held = v.steady_increment;
    const int32_t next = looped_increment_of(increment_table(), pitch, v.loop_tuning);
    const int64_t position = v.position;
    const int32_t fraction = v.fraction;
    const int32_t total = fraction + frames * held + (frames - held_frames) * (next - held);
    if (position + (total >> 15) >= v.steady_length) return false;
    advance_past_first_pass(v, total);
    two_increment_steps_wide(position, fraction, held, next, held_frames, frames, plan.steps);
    v.steady_pitch = pitch;
    v.steady_increment = next;
    hold_phases_from(v, last & lfo_phase_mask, shape);
    return true;
}

// The steps of a steady voice whose phases, start to last, leave those that keep its held pitch: on one slope of the
// LFO's wave, held again where the offsets at both ends are the same (every frame between has it too), else chosen
// frame by frame over at most eight pitches and then held at the last frame's, so that the sub-blocks after it that
// keep that pitch are quiet ones. False, with the voice unchanged, where the phases turn back over the wave, the
// pitch spans more or the wave would end: the full plan takes those.
template <bool X_lands>
VOICE_CONTROL_AVX2 [[gnu::always_inline]] inline bool step_lfo_moved(tg_voice& v, const lfo_run& run, int32_t last,
                                                                     int32_t frames, voice_plan& plan) {
    const lfo_pitch_shape shape{v.lfo_pitch_depth, v.lfo_pitch_wide ? 9 : 12, v.lfo_wave != 0};
    if (!lfo_one_slope(run.start, last, shape)) return false;
    const int32_t to = lfo_pitch_offset(last & lfo_phase_mask, shape);
    if (!X_lands && step_past_held_pitch(v, run, last, to, frames, shape, plan)) return true;
    const int32_t from = lfo_pitch_offset(run.start, shape);
    if (from == to) {
        hold_lfo_pitch(v, run.start, from, shape);
        return step_steady_held(v, frames, plan);
    }
    if (std::abs(to - from) >= 8) return false;
    if (!step_lfo_pitches<X_lands>(v, run, std::min(from, to), frames, plan)) return false;
    hold_lfo_pitch(v, last & lfo_phase_mask, to, shape);
    return true;
}

// What a steady sub-block leaves in its plan and its voice besides the steps: next_phase is the LFO's phase after
// the sub-block.
[[gnu::always_inline]] inline void close_steady_plan(tg_voice& v, int32_t start, int32_t frames, int32_t next_phase,
                                                     voice_plan& plan) {
    plan.lfo_start = start;
    // The batch's decoding ahead sets it for a compressed wave.
    plan.ahead_count = -1;
    plan.held_gain = v.steady_held_gain;
    plan.rendered = frames;
    v.lfo_phase = next_phase;
}

// The sub-block of a steady voice: its increments stepped (one throughout when the LFO leaves the pitch where it is),
// its gain held, its LFO phase moved on, past the skipped values where X_lands says a step lands among them. False,
// with the voice's position unchanged, when the LFO moves the pitch in a way step_lfo_moved does not take or the
// wave would end: the full plan takes those.
template <bool X_lands>
VOICE_CONTROL_AVX2 [[gnu::always_inline]] inline bool steady_sub_block(tg_voice& v, int32_t frames, voice_plan& plan) {
    // The LFO's run, read from the voice before anything is stored, since its phase moves on only at the end.
    const int32_t start = v.lfo_phase, rate = v.lfo_rate;
    const lfo_run run{start, rate, X_lands ? start & 0x3FFF : -0x4000};
    const auto phase_at = [&run](int32_t i) { return X_lands ? run.at(i) : run.start + i * run.rate; };
    if (!plan.steady_form) [[unlikely]]
        set_steady_form(plan);
    const int32_t last = phase_at(frames - 1);
    if (v.lfo_pitch_depth == 0 || lfo_pitch_unmoved(v, start, last)) {
        if (!step_steady_held(v, frames, plan)) return false;
    } else if (!step_lfo_moved<X_lands>(v, run, last, frames, plan)) {
        return false;
    }
    close_steady_plan(v, start, frames, phase_at(frames) & lfo_phase_mask, plan);
    return true;
}

// A steady sub-block whose LFO steps stay within the voice's quiet phases, to after, as steady_sub_block takes it
// there: at the held increment throughout.
VOICE_CONTROL_AVX2 [[gnu::always_inline]] inline bool steady_quiet_sub_block(tg_voice& v, int32_t frames, int32_t after,
                                                                             voice_plan& plan) {
    const int32_t start = v.lfo_phase;
    if (!plan.steady_form) [[unlikely]]
        set_steady_form(plan);
    if (!step_steady_held(v, frames, plan)) return false;
    close_steady_plan(v, start, frames, after, plan);
    return true;
}

// The last phase that the LFO's steps of the next sub-blocks, from the voice's phase on, may reach while each of them
// steps as steady_sub_block would at the held increment, or -1 where none may: no step lands among the skipped
// values, the phases stay within the cycle (so that they only rise) and, where the LFO moves the pitch, the phases
// of the frames stay among those that keep the held one.
[[gnu::always_inline]] inline int32_t quiet_phase_end(const tg_voice& v) {
    const int32_t phase = v.lfo_phase, place = phase & 0x3FFF;
    // Mostly a voice whose LFO has moved its pitch stands past the phases that keep the held one.
    const bool pitch_moves = v.lfo_pitch_depth != 0;
    if (pitch_moves && (phase > v.steady_hold_end || phase < v.steady_hold_from)) return -1;
    if (v.lfo_rate > 0x40 || (place >= 0x2000 && place < 0x2040)) return -1;
    // Steps of at most 64 land once a place reaches 0x2000: this block's from below it, the next block's from above.
    const int32_t end = std::min(phase - place + (place < 0x2000 ? 0x2000 : 0x6000) - 1, lfo_phase_mask);
    // The frames' phases end one step short of the phase after the sub-block.
    return pitch_moves ? std::min(end, v.steady_hold_end + v.lfo_rate) : end;
}

// A steady sub-block in which a step of the LFO lands among its skipped values: a rate of at most 64 from a phase
// outside them lands once. False, with nothing changed, for a wider rate, which could step over them unseen.
VOICE_CONTROL_AVX2 [[gnu::noinline]] bool plan_steady_landing(tg_voice& v, int32_t frames, voice_plan& plan) {
    if (v.lfo_rate > 0x40 || (v.lfo_phase & 0x3FFF) >= 0x2000) return false;
    return steady_sub_block<true>(v, frames, plan);
}

// The sub-block of a steady voice, or false where the full plan takes it. Only the wide path makes a voice steady.
// Mostly the LFO's steps stay within the quiet phases; a sub-block that leaves them finds them anew.
VOICE_CONTROL_AVX2 [[gnu::always_inline]] inline bool plan_steady(tg_voice& v, int32_t frames, voice_plan& plan) {
    const int32_t after = v.lfo_phase + frames * v.lfo_rate;
    if (after <= v.steady_quiet_end) [[likely]]
        return steady_quiet_sub_block(v, frames, after, plan);
    const bool planned = lfo_steps_land(v.lfo_phase, v.lfo_rate, frames) ? plan_steady_landing(v, frames, plan)
                                                                         : steady_sub_block<false>(v, frames, plan);
    if (!planned) return false;
    v.steady_quiet_end = quiet_phase_end(v);
    return true;
}

// Whether the voice's next sub-blocks hold as plan_steady takes them, until a register write or key-on: in its loop
// and past its first pass (which reaching the loop has ended), no glide and no LFO on its gain, its envelope resting.
// A wave's end releases the envelope, which then never rests again before a key-on, so an ended wave never settles.
bool settles_steady(const tg_voice& v) {
    return v.lfo_amp_depth == 0 && v.in_loop && !v.first_pass && v.glide_value == v.glide_target &&
           envelope_holds(v, -1);
}

}  // namespace

int32_t rate_step(int32_t r, uint32_t t) {
    return step_of_rate(r, t);
}

rate_form rate_form_of(int32_t r) {
    if (r >= 120) return {};
    if (r >= 72) return {rate_form::fast, rate_pattern_fast[size_t(r % 8)], r / 8 - 8};
    if (r >= 64) return {rate_form::middle, rate_pattern_mid[size_t(r % 8)], 0};
    return {rate_form::slow, rate_pattern_slow[size_t(r - 8 * floor_div8(r))], 8 - floor_div8(r)};
}

float attenuation_gain(int32_t l) {
    return uint32_t(l) < attenuation_gains.size() ? attenuation_gains[size_t(l)] : attenuation_of(l);
}

float level_gain(int32_t g) {
    // Codes are never negative: unsigned, the remainder and quotient are a plain mask and shift.
    const auto u = uint32_t(g);
    if (u > 16382) return 0.0f;
    return float(((1u << 26) - ((u % 1024) << 15)) >> (u / 1024)) * 0x1p-26f;
}

void tone_generator::step_glide(int32_t voice, int32_t frames, uint32_t sample_clock, int32_t* per_frame) {
    tg_voice& v = voices_[size_t(voice)];
    for (int32_t i = 0; i < frames; ++i) {
        const int32_t step = step_of_rate(v.glide_rate - 16, sample_clock + uint32_t(i));
        v.glide_value = v.glide_value < v.glide_target ? std::min(v.glide_value + step, v.glide_target)
                                                       : std::max(v.glide_value - step, v.glide_target);
        if (per_frame) per_frame[i] = v.glide_value;
    }
}

[[gnu::always_inline]] inline void tone_generator::step_positions(tg_voice& v, int32_t frames, const int32_t* pitch,
                                                                  bool pitch_held, position_steps& steps) const {
    steps.end_frame = -1;
    steps.wrapped.fill(0);
    steps.any_wrapped = 0;
    // A voice already in its loop keeps the loop's tuning throughout: its increments do not wait on the position.
    if (v.in_loop) {
        const increment_array& table = increment_table();
        // The pitch mostly holds for many frames: one increment serves them all.
        if (pitch_held) {
            const int32_t increment = looped_increment_of(table, pitch[0], v.loop_tuning);
            if (step_held_within_loop(v, frames, increment, wide_passes_, steps)) return;
            if (wide_passes_) {
                step_wrapping_wide(v, frames, nullptr, increment, steps);
                return;
            }
        } else {
            alignas(32) std::array<int32_t, tg_max_frames> increments;
            if (wide_passes_) {
                looped_increments_wide(table.data(), pitch, frames, v.loop_tuning, increments.data());
            } else {
                looped_increments(pitch, frames, v.loop_tuning, increments.data());
            }
            if (step_within_loop(v, frames, increments.data(), wide_passes_, steps)) return;
            if (wide_passes_) {
                step_wrapping_wide(v, frames, increments.data(), 0, steps);
                return;
            }
        }
    }
    walk_positions(v, frames, pitch, pitch_held ? 0 : 1, steps);
}

int32_t tone_generator::run_envelope(tg_voice& v, int32_t frames, uint32_t sample_clock, int32_t end_frame,
                                     int32_t* level) const {
    const int32_t tl = v.total_level * 64;
    if (envelope_holds(v, end_frame)) {
        std::fill_n(level, frames, v.eg_level + tl);
        return frames;
    }
    for (int32_t i = 0; i < frames; ++i) {
        const uint32_t t = sample_clock + uint32_t(i);
        if (v.eg_stage == 3 && v.eg_level == eg_silent) return i;
        // A decay or release runs to its target or the wave's end eight frames at a time; the frame after it
        // goes on one by one.
        if (wide_passes_ && v.eg_stage != 0 && i != end_frame) {
            const int32_t stop = end_frame > i ? end_frame : frames;
            const int32_t n = approach_stage(v, t, stop - i, tl, level + i);
            if (n > 0) {
                i += n - 1;
                continue;
            }
        }
        if (i == end_frame) {
            v.key_off = 1;
            v.release_rate = 127;
            v.eg_stage = 3;
        }
        level[i] = v.eg_level + tl;
        if (v.eg_stage == 0) {
            if (v.attack_level == 0) level[i] = tl;
            const int32_t step = step_of_rate(v.attack_rate + 4 * (v.eg_level >> 9), t);
            if (v.eg_level - step <= 0) {
                v.eg_level = 0;
                v.eg_stage = 1;
            } else {
                v.eg_level -= step;
            }
        } else if (v.eg_stage == 1 || v.eg_stage == 2) {
            const auto d = size_t(v.eg_stage - 1);
            const int32_t target = v.decay_level[d];
            if (v.eg_level != target) {
                const int32_t step = step_of_rate(v.decay_rate[d], t);
                v.eg_level =
                    v.eg_level < target ? std::min(v.eg_level + step, target) : std::max(v.eg_level - step, target);
            }
            if (v.eg_level == target && (v.eg_stage == 1 || v.key_off)) ++v.eg_stage;
        } else {
            const int32_t step = v.key_off ? step_of_rate(v.release_rate, t) : 127;
            v.eg_level = std::min(v.eg_level + step, eg_silent);
        }
    }
    return frames;
}

int32_t tone_generator::approach_stage(tg_voice& v, uint32_t t, int32_t frames, int32_t tl, int32_t* level) const {
    if (v.eg_stage == 3) {
        const int32_t rate = v.key_off ? v.release_rate : 127;
        return approach_wide(v.eg_level, eg_silent, rate_form_of(rate), t, frames, tl, level);
    }
    const auto d = size_t(v.eg_stage - 1);
    const int32_t n = approach_wide(v.eg_level, v.decay_level[d], rate_form_of(v.decay_rate[d]), t, frames, tl, level);
    if (n > 0 && v.eg_level == v.decay_level[d] && (v.eg_stage == 1 || v.key_off)) ++v.eg_stage;
    return n;
}

[[gnu::always_inline]] inline bool tone_generator::plan_pitches(const tg_voice& v, int32_t frames, const int32_t* own,
                                                                bool gliding, voice_plan& plan, int32_t* pitch) const {
    plan.lfo_start = v.lfo_phase;
    plan.phases_filled = 0;
    if (lfo_steps_land(v.lfo_phase, v.lfo_rate, frames)) {
        plan.phases_filled = 1;
        walk_lfo_phases(v.lfo_phase, v.lfo_rate, frames, plan.phases.data());
        return frame_pitches(v, plan.phases.data(), frames, own, gliding, pitch);
    }
    if (v.lfo_pitch_depth == 0 && !gliding) {
        pitch[0] = own[0];
        return true;
    }
    const lfo_pitch_shape shape{v.lfo_pitch_depth, v.lfo_pitch_wide ? 9 : 12, v.lfo_wave != 0};
    if (!gliding && lfo_offset_holds(v.lfo_phase, v.lfo_rate, frames, shape)) {
        pitch[0] = own[0] + lfo_pitch_offset(v.lfo_phase, shape);
        return true;
    }
    if (wide_passes_) return lfo_pitches_wide(v.lfo_phase, v.lfo_rate, frames, shape, own, gliding, pitch);
    plan.phases_filled = 1;
    lfo_phases(v.lfo_phase, v.lfo_rate, frames, plan.phases.data());
    return frame_pitches(v, plan.phases.data(), frames, own, gliding, pitch);
}

int32_t tone_generator::control_voice(int32_t voice, int32_t frames, uint32_t sample_clock, int32_t lane,
                                      group_buffer& buffer) {
    voice_plan& plan = plans_[0];
    plan_voice(voice, frames, sample_clock, plan);
    return finish_voice(voice, frames, plan, lane, buffer);
}

void tone_generator::plan_voice(int32_t voice, int32_t frames, uint32_t sample_clock, voice_plan& plan) {
    if (wide_passes_) {
        tg_voice* const lane = &voices_[size_t(voice)];
        plan_voices_wide(&lane, 1, frames, sample_clock, &plan);
        return;
    }
    plan_in_full(voice, frames, sample_clock, plan);
}

void tone_generator::plan_voices(const int32_t* voices, tg_voice* const* lanes, int32_t count, int32_t frames,
                                 uint32_t sample_clock) {
    if (wide_passes_) {
        plan_voices_wide(lanes, count, frames, sample_clock, plans_.data());
        return;
    }
    for (int32_t lane = 0; lane < count; ++lane) plan_in_full(voices[lane], frames, sample_clock, plans_[size_t(lane)]);
}

VOICE_CONTROL_AVX2 void tone_generator::plan_voices_wide(tg_voice* const* lanes, int32_t count, int32_t frames,
                                                         uint32_t sample_clock, voice_plan* plans) {
    for (int32_t lane = 0; lane < count; ++lane) {
        tg_voice& v = *lanes[lane];
        if (v.steady && plan_steady(v, frames, plans[lane])) continue;
        plan_in_full(int32_t(lanes[lane] - voices_.data()), frames, sample_clock, plans[lane]);
    }
}

[[gnu::noinline]] void tone_generator::plan_in_full(int32_t voice, int32_t frames, uint32_t sample_clock,
                                                    voice_plan& plan) {
    tg_voice& v = voices_[size_t(voice)];
    planned_in_full_[size_t(voice / 64)] |= uint64_t{1} << (voice % 64);
    plan.steady_form = 0;
    // The voice's own pitch, sext14(pitch + glide): per frame while it glides, else one value.
    alignas(32) std::array<int32_t, tg_max_frames> own;
    const bool gliding = v.glide_value != v.glide_target;
    if (gliding) {
        step_glide(voice, frames, sample_clock, own.data());
        for (int32_t i = 0; i < frames; ++i) own[size_t(i)] = sext14(v.pitch + own[size_t(i)]);
        std::fill(own.begin() + frames, own.begin() + ((frames + 7) & ~7), 0);
    } else {
        own[0] = sext14(v.pitch + v.glide_value);
    }
    alignas(32) std::array<int32_t, tg_max_frames> pitch;
    const bool pitch_held = plan_pitches(v, frames, own.data(), gliding, plan, pitch.data());
    plan.was_ended = v.ended;
    plan.first_pass = v.first_pass;
    plan.ahead_count = -1;
    if (!plan.was_ended) step_positions(v, frames, pitch.data(), pitch_held, plan.steps);
    const int32_t end_frame = plan.was_ended ? -1 : plan.steps.end_frame;
    plan.steady_gain = v.lfo_amp_depth == 0 && envelope_holds(v, end_frame);
    if (plan.steady_gain) {
        plan.held_gain = level_gain(v.eg_level + v.total_level * 64);
        plan.rendered = frames;
    } else {
        plan.rendered = run_envelope(v, frames, sample_clock, end_frame, plan.level.data());
    }
    plan.sounds_held = plan.steady_gain && !plan.was_ended && plan.rendered == frames;
    v.lfo_phase = plan.phases_filled ? plan.phases[size_t(plan.rendered)]
                                     : (plan.lfo_start + plan.rendered * v.lfo_rate) & lfo_phase_mask;
    // The steady path is a wide one.
    v.steady = wide_passes_ && settles_steady(v);
    if (v.steady) {
        v.steady_length = stepped_length(v);
        v.steady_hold_end = -1;
        v.steady_own = sext14(v.pitch + v.glide_value);
        v.steady_pitch = v.steady_own;
        v.steady_increment = looped_increment_of(increment_table(), v.steady_own, v.loop_tuning);
        v.steady_held_gain = level_gain(v.eg_level + v.total_level * 64);
        v.steady_quiet_end = quiet_phase_end(v);
    }
}

int32_t tone_generator::finish_voice(int32_t voice, int32_t frames, const voice_plan& plan, int32_t lane,
                                     group_buffer& buffer) {
    return finish_lane(voice, frames, plan, lane, buffer, interpolations_for(frames));
}

void tone_generator::finish_voices(const int32_t* voices, int32_t count, int32_t frames, int32_t* rendered) {
    const count_interpolations& row = interpolations_for(frames);
    // Each lane's place in its group kept as it moves on, so that no voice works its group out again.
    group_buffer* buffer = groups_.data();
    int32_t place = 0;
    for (int32_t lane = 0; lane < count; ++lane) {
        rendered[lane] = finish_lane(voices[lane], frames, plans_[size_t(lane)], place, *buffer, row);
        if (++place == group_size) {
            place = 0;
            ++buffer;
        }
    }
}

[[gnu::always_inline]] inline int32_t tone_generator::finish_lane(int32_t voice, int32_t frames, const voice_plan& plan,
                                                                  int32_t lane, group_buffer& buffer,
                                                                  const count_interpolations& row) {
    // Mostly a voice's gain holds and its wave sounds on through the sub-block. The rest, a tail to clear among it,
    // goes apart, so that this way calls nothing but the interpolation and keeps little across it.
    if (!plan.sounds_held) [[unlikely]]
        return finish_unsteady(voice, frames, plan, lane, buffer);
    const bool ends = plan.steps.end_frame >= 0;
    buffer.gain_held[size_t(lane)] = 1;
    buffer.held_gain[size_t(lane)] = plan.held_gain;
    if (ends) voices_[size_t(voice)].ended = 1;
    interpolate_voice(voice, plan, ends, frames, buffer.sample[size_t(lane)].data(), row);
    return frames;
}

[[gnu::noinline]] int32_t tone_generator::finish_unsteady(int32_t voice, int32_t frames, const voice_plan& plan,
                                                          int32_t lane, group_buffer& buffer) {
    tg_voice& v = voices_[size_t(voice)];
    const int32_t rendered = plan.rendered;
    float* sample = buffer.sample[size_t(lane)].data();
    std::fill(sample + rendered, sample + frames, 0.0f);
    buffer.gain_held[size_t(lane)] = plan.steady_gain;
    if (plan.steady_gain) {
        buffer.held_gain[size_t(lane)] = plan.held_gain;
    } else {
        gain_row(v, frames, plan, buffer.gain[size_t(lane)].data());
    }
    if (plan.was_ended) {
        std::fill_n(sample, rendered, float(v.hold_value) * 0x1p-17f);
        return rendered;
    }
    const bool ends = plan.steps.end_frame >= 0;
    if (ends) v.ended = 1;
    interpolate_voice(voice, plan, ends, rendered, sample, interpolations_for(rendered));
    return rendered;
}

[[gnu::noinline]] void tone_generator::gain_row(const tg_voice& v, int32_t frames, const voice_plan& plan,
                                                float* gain) const {
    const int32_t rendered = plan.rendered;
    std::array<int32_t, tg_max_frames> amp_mod;
    if (wide_passes_) {
        const int32_t whole = (rendered + 7) & ~7;
        lfo_amps_wide(plan.lfo_start, v.lfo_rate, plan.phases_filled ? plan.phases.data() : nullptr, whole,
                      v.lfo_wave != 0, v.lfo_amp_depth, amp_mod.data());
        gain_row_wide(plan.level.data(), amp_mod.data(), rendered, gain);
        std::fill(gain + std::min(whole, frames), gain + frames, 0.0f);
        return;
    }
    lfo_amp(v, plan, rendered, amp_mod.data());
    for (int32_t i = 0; i < rendered; ++i) gain[i] = level_gain(plan.level[size_t(i)] + amp_mod[size_t(i)]);
    std::fill(gain + rendered, gain + frames, 0.0f);
}

}  // namespace smu2000
