/*
 * Builds the parameters and the staircase transfer table of a two-channel effect and runs its
 * audio. convert loads the record, then for two variants uploads the table and overwrites
 * parameters, with one base address used for both the upload and the shaper centre. process works
 * in three passes: the shaper filters the input and looks it up in the table through shared
 * memory, a comb per channel delays and feeds back the shaped signal, and the mix joins them with
 * the dry input. Both combs use one write position, which moves on after the passes are done.
 */
#include "synth/mu2000/native_fx/low_reso_flow.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "synth/mu2000/native_fx/converter_steps.hpp"
#include "synth/mu2000/native_fx/effect_type_record.hpp"
#include "synth/mu2000/native_fx/number_model.hpp"
#include "synth/mu2000/native_fx/stereo_lanes.hpp"
#include "synth/mu2000/native_fx/system_type_record.hpp"

namespace smu2000::native_fx {
namespace {

constexpr int32_t fixed_staircase_variant = 58;
constexpr int32_t curve_staircase_variant = 59;
constexpr int32_t table_entries = 8192;
constexpr int32_t table_centre = 4096;
constexpr uint32_t fine_bytes = 1673200;
constexpr uint32_t coarse_words = 1673136;
constexpr uint32_t fine_curve = 1665502;
constexpr uint32_t coarse_curve = 1673218;
// The mask works as a ring index because memory_size is a power of two: position 65536 becomes 0.
constexpr uint32_t memory_mask = low_reso_flow::memory_size - 1;

using record_values = std::array<float, 96>;
using record_words = std::array<uint32_t, 32>;
using pair = std::array<float, 2>;

pair pair_of(const record_values& v, size_t left, size_t right, float scale) {
    return {v[left] * scale, v[right] * scale};
}

stereo_biquad biquad_of(const record_values& v, std::array<size_t, 10> at) {
    stereo_biquad f;
    f.b0 = pair_of(v, at[0], at[1], 2);
    f.b1 = pair_of(v, at[2], at[3], 2);
    f.b2 = pair_of(v, at[4], at[5], 2);
    f.a1 = pair_of(v, at[6], at[7], 2);
    f.a2 = pair_of(v, at[8], at[9], 2);
    return f;
}

void map_low_reso_record(low_reso_params& p, const record_values& v, const record_words& w) {
    p.input_gain = pair_of(v, 79, 81, 2);
    p.pre_filter = biquad_of(v, {0, 9, 1, 10, 2, 11, 3, 12, 4, 13});
    p.shaper_gain = pair_of(v, 21, 29, 16);
    p.shaper_span = pair_of(v, 46, 63, 32768);
    // The centre is a position in shared memory: the record's fraction scaled to table entries
    // plus an address word. The sum is formed in double so that a large address does not cost it
    // the low bits before the cast.
    p.shaper_centre = {static_cast<float>(double{v[45]} * 32768.0 + w[17]),
                       static_cast<float>(double{v[62]} * 32768.0 + w[22])};
    p.shaper_level = pair_of(v, 70, 82, 2);
    p.post_filter = biquad_of(v, {76, 89, 72, 85, 73, 86, 74, 87, 75, 88});
    p.post_gain = pair_of(v, 91, 93, 2);
    p.dry_level = pair_of(v, 64, 67, 4);
    p.wet_level = pair_of(v, 66, 69, 4);
    p.am_scale = pair_of(v, 36, 39, 1);
    p.am_offset = pair_of(v, 35, 38, 1);
    p.direct_mix = pair_of(v, 41, 43, 2);
    p.comb_mix = pair_of(v, 42, 44, 2);
    p.feedback_filter.b0 = pair_of(v, 47, 52, 2);
    p.feedback_filter.b1 = pair_of(v, 48, 53, 2);
    p.feedback_filter.a1 = pair_of(v, 49, 54, 2);
    p.comb_input = pair_of(v, 55, 58, 2);
    p.comb_feedback = pair_of(v, 56, 59, 2);
    p.comb_depth = pair_of(v, 5, 19, 32768);
    // A delay is the gap between two memory addresses modulo 65536, so a pair that has wrapped
    // still works: 0x0010 - 0xFFF0 gives 32.
    p.comb_delay = {static_cast<int32_t>((w[3] - w[20]) & 0xFFFFu), static_cast<int32_t>((w[8] - w[21]) & 0xFFFFu)};
}

int32_t low_16(int64_t v) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(v)));
}

// A fixed staircase: fine ROM steps within 16 entries of the centre, coarse ROM steps every 32 entries out to
// 1023, the straight line beyond.
int32_t fixed_staircase_entry(const program_rom& rom, int32_t i, int32_t held) {
    const int32_t d = std::abs(i - table_centre);
    const int32_t s = i < table_centre ? -1 : 1;
    // The ROM holds one half of the steps; the sign mirrors it to the entries below the centre.
    if (d <= 16) return low_16(s * int32_t{rom.s8(fine_bytes + d)});
    // This test comes before the straight line too, so far from the centre the line is also cut
    // into steps of 32 entries.
    if (i % 32 != 0) return held;
    // d is a multiple of 32 here, so d >> 4 is the byte offset of word d / 32: d = 64 reads the
    // word at byte 4.
    if (d <= 1023) return low_16(s * int32_t{rom.s16(coarse_words + (d >> 4))});
    return low_16(8 * i - 32768);
}

// A curve staircase stepping every 32 x 2^P4 entries. From P4 mod 64 = 8 on the hold covers the whole table, so
// only entry 0 steps (the hold is formed as a mask of at most 13 bits, never shifted past the integer width).
int32_t curve_staircase_entry(const program_rom& rom, int32_t i, int32_t held, uint16_t p4) {
    if (std::abs(i - table_centre) <= 16) return low_16(rom.s16(fine_curve + 2 * int64_t{i}) + 16384);
    // A parameter of 3 gives 8 bits and so a new step every 256 entries; the modulo repeats the
    // choices from 64 on.
    const uint32_t hold_bits = std::min<uint32_t>(5u + (p4 % 64u), 13u);
    if ((static_cast<uint32_t>(i) & ((1u << hold_bits) - 1u)) != 0) return held;
    if (i > 7103) return 32767;
    return low_16(rom.s16(coarse_curve + 2 * int64_t{i >> 5}) + 16384);
}

void upload_staircase(const effect_block_context& context, effect_type_words& words, int32_t base) {
    // u carries the last step into the entries that hold it, so the table must be built in
    // ascending order. Entry 0 starts a step in both staircases, so this initial 0 is never the
    // value being held.
    int32_t u = 0;
    for (int32_t i = 0; i < table_entries; ++i) {
        u = context.variant == fixed_staircase_variant ? fixed_staircase_entry(context.rom, i, u)
                                                       : curve_staircase_entry(context.rom, i, u, context.param[3]);
        // The 16-bit level goes into the upper half of the word: -1 becomes 0xFFFF0000. The shift
        // is done unsigned to keep negative levels well defined.
        upload_entry(words, base, i, static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(u)) << 16));
    }
}

void finish_low_reso(const effect_block_context& context, low_reso_params& p, int32_t base, int32_t delay) {
    const int64_t record = type_record_offset(context);
    // Slots 45 and 62 are the ones the record mapping used, read again as raw words and offset by
    // base, which has to be the address the table was uploaded to.
    p.shaper_centre = {static_cast<float>(base + context.rom.s16(record + 2 * 45)),
                       static_cast<float>(base + context.rom.s16(record + 2 * 62))};
    p.comb_delay.fill(delay);
}

mix_gains crossfade(const effect_block_context& context) {
    return dry_wet_gains(context, context.param[9]);
}

void convert_low_reso_58(const effect_block_context& context, low_reso_params& p, effect_type_words& words,
                         int32_t base) {
    const program_rom& rom = context.rom;
    const auto& param = context.param;
    // Bits 8 to 11 of word 0 are set to 3 before the rate code of param[2] goes in. Wave 0 moves
    // the comb tap in run_comb, and wave 2, set up below, the amplitude in run_mix.
    const auto speed_sine = static_cast<uint16_t>((words.lfo_word[0] & ~0x0F00u) | 0x0300u);
    words.lfo_word[0] = with_rate_code(speed_sine, lfo_rate_code(rom, param[2] & 0xFF));
    const auto sine = static_cast<uint16_t>(words.lfo_word[2] & ~0x0C00u);
    words.lfo_word[2] = with_rate_code(sine, lfo_rate_code(rom, param[4] & 0xFF));
    const int32_t am = 258 * int32_t{param[5]};
    p.am_scale = {q15_scaled(am, 1.0f), q15_scaled(-am, 1.0f)};
    // For param[5] from 0 to 127 the XOR equals 32767 - am. With 64, am is 16512: as the wave goes
    // from 0 to 1 the left gain rises from 16255 to 32767 (of 32768) while the right one falls
    // from 32767 to 16255, so the channels move in opposition.
    p.am_offset = {q15_scaled(am ^ 0x7FFF, 1.0f), 32767.0f / 32768.0f};
    p.shaper_gain.fill(q15_scaled(225 * int32_t{param[0]}, 16.0f));
    // More drive comes with less level: param[0] = 0 gives the raw words 0 and 5600, 127 gives
    // 28575 and 1536.
    p.shaper_level.fill(q15_scaled(5600 - 32 * int32_t{param[0]}, 2.0f));
    p.comb_depth.fill(static_cast<float>(low_16(96 * int64_t{param[3]})));
    p.comb_input.fill(1.0f);
    // With the direct path at zero, the wet signal of this variant is the comb tap alone.
    p.direct_mix.fill(0.0f);
    p.comb_mix.fill(1.5f);
    p.post_filter.set_both(scaled_biquad(rom, filter_type::peaking, 1, param[6], param[7] & 0xFF, param[8] & 0xFF));
    p.pre_filter.set_both(scaled_biquad(rom, filter_type::high_pass, 1, param[10], 64, 9));
    const mix_gains gains = crossfade(context);
    p.dry_level.fill(gains.dry / 8192.0f);
    p.wet_level.fill(gains.wet / 8192.0f);
    finish_low_reso(context, p, base, static_cast<int32_t>(samples_from_tenths(param[1])));
}

void convert_low_reso_59(const effect_block_context& context, low_reso_params& p, int32_t base) {
    const program_rom& rom = context.rom;
    const auto& param = context.param;
    p.pre_filter.set_both(scaled_biquad(rom, filter_type::second_order_low_shelf, 1, 25, 62, 10));
    p.post_filter.set_both(scaled_biquad(rom, filter_type::second_order_high_shelf, 1, 53, 70, 0));
    p.feedback_filter.set_both(scaled_first_order(rom, filter_type::first_order_high_pass, 1, 26, 70));
    const auto curve = [&](int64_t i) { return int32_t{rom.s16(mix_curve_table + 2 * i)}; };
    // Both gains read one curve from opposite ends: param[4] = 0 takes entry 128 for the direct
    // path and entry 0 for the comb, 128 the reverse.
    p.direct_mix.fill(2.0f * static_cast<float>(curve(128 - int64_t{param[4]}) >> 2) / 32768.0f);
    p.comb_mix.fill(2.0f * static_cast<float>(curve(param[4]) >> 2) / 32768.0f);
    p.shaper_gain.fill(4.0f);
    // Coarser steps are turned down: param[3] = 3 gives 11008 in place of 16384.
    p.shaper_level.fill(q15_scaled(16384 - 1792 * int32_t{param[3]}, 2.0f));
    p.post_gain.fill(0.5f);
    // Signed feedback around 64: 0 gives -8256, 64 gives 0 and 127 gives 8127.
    p.comb_feedback.fill(q15_scaled(129 * int32_t{param[2]} - 8256, 2.0f));
    p.comb_depth.fill(static_cast<float>(low_16(2 * int64_t{param[0]})));
    const mix_gains gains = crossfade(context);
    const float dry = gains.dry / 8192.0f, wet = gains.wet / 8192.0f;
    // param[5] = 0 leaves the signs alone, 1 inverts the right wet signal, and 2 inverts the right
    // dry and wet signals together.
    p.dry_level = {dry, param[5] == 2 ? -dry : dry};
    p.wet_level = {wet, param[5] == 0 ? wet : -wet};
    // The added 1 keeps the delay at one sample or more when param[1] is 0.
    finish_low_reso(context, p, base, int32_t{param[1]} + 1);
}

// This family's programs add the first feedback term before the second: y = (a1 y1 + (b0 x + b1 x1 + b2 x2)) + a2 y2.
stereo_lanes run_section(const biquad_lanes& c, biquad_history_lanes& h, stereo_lanes x) {
    const stereo_lanes y = truncate_24((c.a1 * h.y1 + ((c.b0 * x + c.b1 * h.x1) + c.b2 * h.x2)) + c.a2 * h.y2);
    h.x2 = h.x1;
    h.x1 = x;
    h.y2 = h.y1;
    h.y1 = y;
    return y;
}

// The staircase table in the shared memory read between the two entries around a position.
float staircase_at(shared_memory_view shared, float position) {
    const float whole = std::floor(position);
    // A position of 4096.25 blends entries 4096 and 4097 with a weight of 0.25 on the second. The
    // 64-bit index keeps i + 1 from overflowing when the conversion saturates.
    const int64_t i = saturating_int32(whole);
    const float lower = shared.read(i);
    return lower + (shared.read(i + 1) - lower) * (position - whole);
}

}  // namespace

void low_reso_flow::convert(const effect_block_context& context, low_reso_params& params, effect_type_words& words) {
    read_type_record_words(context, words);
    load_type_table(context, params, map_low_reso_record);
    if (context.variant != fixed_staircase_variant && context.variant != curve_staircase_variant) return;
    const int32_t base = coefficient_base_for(context.selector, context.block_class);
    upload_staircase(context, words, base);
    if (context.variant == fixed_staircase_variant) {
        convert_low_reso_58(context, params, words, base);
    } else {
        convert_low_reso_59(context, params, base);
    }
}

void low_reso_flow::take_params(const low_reso_params& params) {
    params_ = params;
    // run_comb filters one sample at a time per channel and so takes unpacked coefficients.
    // Histories are left as they are, so new parameters take effect without restarting the sound.
    for (size_t c = 0; c < 2; ++c) channel_[c].feedback_filter = params.feedback_filter.channel(c);
}

void low_reso_flow::reset() {
    for (channel_state& s : channel_) {
        s.pre_history = s.post_history = {};
        s.feedback_history = {};
        s.held_input = s.held_send = 0;
    }
    memory_left_.zero();
    memory_right_.zero();
    write_pos_ = 0;
}

// The comb in sub-blocks no longer than its delay, so that no sample written in a sub-block is read in it.
void low_reso_flow::run_comb(size_t c, const float* send, const effect_lfo_set& lfo, float* tap, int32_t frames) {
    const low_reso_params& p = params_;
    channel_state& s = channel_[c];
    aligned_buffer& m = c == 0 ? memory_left_ : memory_right_;
    // The loop below advances by delay, so a delay of 0 would keep it from ending.
    const int32_t delay = std::max(p.comb_delay[c], 1);
    for (int32_t b = 0; b < frames; b += delay) {
        const int32_t end = std::min(frames, b + delay);
        for (int32_t k = b; k < end; ++k) {
            const uint32_t at = write_pos_ + static_cast<uint32_t>(k) - static_cast<uint32_t>(delay);
            if (p.comb_depth[c] == 0.0f) {
                tap[k] = truncate_24(m[at & memory_mask]);
                continue;
            }
            const float v = lfo.wave[0][k] * p.comb_depth[c];
            const float whole = std::floor(v);
            // v = 2.25 reads between the words 2 and 3 samples further back than the base delay,
            // with a weight of 0.25 on the older. The unsigned position may wrap, since 65536
            // divides 2^32.
            const uint32_t q = at - static_cast<uint32_t>(saturating_int32(whole));
            const float s0 = m[q & memory_mask];
            tap[k] = truncate_24(s0 + (m[(q - 1) & memory_mask] - s0) * (v - whole));
        }
        for (int32_t k = b; k < end; ++k) {
            const float h = run_first_order(s.feedback_filter, s.feedback_history, tap[k]);
            const float written = truncate_24(p.comb_feedback[c] * h + p.comb_input[c] * send[k]);
            // write_pos_ stays put while both channels run; process adds the frames afterwards, so
            // left and right stay aligned.
            m[(write_pos_ + static_cast<uint32_t>(k)) & memory_mask] = round_delay_word(written);
        }
    }
}

// The shaper path of both channels side by side, one lane each; every send is the shaped sample before.
void low_reso_flow::run_shaper(const float* in_left, const float* in_right, shared_memory_view shared, float* send_left,
                               float* send_right, int32_t frames) {
    const low_reso_params& p = params_;
    channel_state& sl = channel_[0];
    channel_state& sr = channel_[1];
    const stereo_lanes input_gain = lanes_of(p.input_gain), shaper_gain = lanes_of(p.shaper_gain);
    const stereo_lanes shaper_span = lanes_of(p.shaper_span), shaper_centre = lanes_of(p.shaper_centre);
    const stereo_lanes shaper_level = lanes_of(p.shaper_level), post_gain = lanes_of(p.post_gain);
    const biquad_lanes pre_filter(p.pre_filter), post_filter(p.post_filter);
    // The histories live in lanes during the loop and must be stored back after it, or the next
    // call would resume from old values.
    biquad_history_lanes pre_history(sl.pre_history, sr.pre_history), post_history(sl.post_history, sr.post_history);
    stereo_lanes held_input = lanes_of(sl.held_input, sr.held_input), held_send = lanes_of(sl.held_send, sr.held_send);
    const auto q = [](stereo_lanes x) { return truncate_24(x); };
    for (int32_t k = 0; k < frames; ++k) {
        const stereo_lanes x = q(lanes_of(in_left[k], in_right[k]) * input_gain);
        // The filter takes the input of the frame before, and the sends below give out the shaped
        // sample of the frame before, so the shaped signal lags the dry one by two frames ahead of
        // the comb.
        const stereo_lanes v = run_section(pre_filter, pre_history, held_input);
        held_input = x;
        const stereo_lanes position = q(v * shaper_gain) * shaper_span + shaper_centre;
        const stereo_lanes g =
            q(lanes_of(staircase_at(shared, left_lane(position)), staircase_at(shared, right_lane(position))));
        const stereo_lanes y = q(run_section(post_filter, post_history, q(g * shaper_level)) * post_gain);
        send_left[k] = left_lane(held_send);
        send_right[k] = right_lane(held_send);
        held_send = y;
    }
    pre_history.store(sl.pre_history, sr.pre_history);
    post_history.store(sl.post_history, sr.post_history);
    sl.held_input = left_lane(held_input), sr.held_input = right_lane(held_input);
    sl.held_send = left_lane(held_send), sr.held_send = right_lane(held_send);
}

void low_reso_flow::run_mix(const float* in_left, const float* in_right, const effect_lfo_set& lfo,
                            const float* send_left, const float* send_right, const float* tap_left,
                            const float* tap_right, float* out_left, float* out_right, int32_t frames) const {
    const low_reso_params& p = params_;
    const stereo_lanes direct_mix = lanes_of(p.direct_mix), comb_mix = lanes_of(p.comb_mix);
    const stereo_lanes am_scale = lanes_of(p.am_scale), am_offset = lanes_of(p.am_offset);
    const stereo_lanes dry_level = lanes_of(p.dry_level), wet_level = lanes_of(p.wet_level);
    for (int32_t k = 0; k < frames; ++k) {
        const stereo_lanes u = truncate_24(direct_mix * lanes_of(send_left[k], send_right[k]) +
                                           comb_mix * lanes_of(tap_left[k], tap_right[k]));
        // Amplitude modulation touches the wet signal alone; the dry term below is outside it.
        const stereo_lanes am = both_lanes(lfo.wave[2][k]) * am_scale + am_offset;
        const stereo_lanes y = truncate_24(dry_level * lanes_of(in_left[k], in_right[k]) + (am * u) * wet_level);
        out_left[k] = left_lane(y);
        out_right[k] = right_lane(y);
    }
}

void low_reso_flow::process(const float* in_left, const float* in_right, const effect_lfo_set& lfo,
                            shared_memory_view shared_memory, float* out_left, float* out_right, int32_t frames) {
    std::array<float, max_block_frames> send_left{}, send_right{}, tap_left{}, tap_right{};
    // Each pass reads the buffers the one before has filled, so the order is fixed. The buffers
    // hold max_block_frames, which bounds frames.
    run_shaper(in_left, in_right, shared_memory, send_left.data(), send_right.data(), frames);
    run_comb(0, send_left.data(), lfo, tap_left.data(), frames);
    run_comb(1, send_right.data(), lfo, tap_right.data(), frames);
    run_mix(in_left, in_right, lfo, send_left.data(), send_right.data(), tap_left.data(), tap_right.data(), out_left,
            out_right, frames);
    write_pos_ += static_cast<uint32_t>(frames);
}

}  // namespace smu2000::native_fx
