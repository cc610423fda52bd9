/*
 * Turns an effect's type record and parameters into gains and filter coefficients, and runs audio
 * through them. Conversion loads the record's values first and then overwrites part of them for
 * one variant. In the audio path both channels are filtered, frozen by a shared sample-and-hold,
 * smoothed by a slew limiter, sent through a per-channel gain and filter chain and mixed with the
 * dry input. Filter histories, held values and the hold phase carry over from call to call until
 * reset clears them.
 */
#include "synth/mu2000/native_fx/lo_fi_flow.hpp"

#include <utility>

#include "synth/mu2000/native_fx/converter_steps.hpp"
#include "synth/mu2000/native_fx/effect_type_record.hpp"
#include "synth/mu2000/native_fx/number_model.hpp"

namespace smu2000::native_fx {
namespace {

constexpr int32_t lo_fi_variant = 17;
constexpr std::array<uint32_t, 3> gain_tables = {1639732, 1639744, 1639756};
constexpr uint32_t filter_rows = 1639842;
constexpr uint32_t filter_row_size = 10;

using record_values = std::array<float, 96>;

stereo_first_order first_order_of(const record_values& r, std::array<size_t, 3> left, std::array<size_t, 3> right,
                                  float scale) {
    stereo_first_order f;
    f.b0 = {r[left[0]] * scale, r[right[0]] * scale};
    f.b1 = {r[left[1]] * scale, r[right[1]] * scale};
    f.a1 = {r[left[2]] * scale, r[right[2]] * scale};
    return f;
}

stereo_biquad biquad_of(const record_values& r, std::array<size_t, 5> left, std::array<size_t, 5> right, float scale) {
    stereo_biquad f;
    f.b0 = {r[left[0]] * scale, r[right[0]] * scale};
    f.b1 = {r[left[1]] * scale, r[right[1]] * scale};
    f.b2 = {r[left[2]] * scale, r[right[2]] * scale};
    f.a1 = {r[left[3]] * scale, r[right[3]] * scale};
    f.a2 = {r[left[4]] * scale, r[right[4]] * scale};
    return f;
}

void map_lo_fi_record(lo_fi_params& p, const record_values& r) {
    p.left_mix_left = r[6], p.left_mix_right = r[7], p.right_gain = r[16];
    p.input_filter = first_order_of(r, {10, 9, 8}, {19, 18, 17}, 4);
    p.input_eq = biquad_of(r, {13, 12, 11, 14, 15}, {22, 21, 20, 23, 24}, 2);
    p.hold_step = r[0], p.hold_threshold = r[2], p.slew_limit = r[1], p.slew_floor_scale = r[43];
    p.slew_feedback = r[29];
    p.pre_gain = 16 * r[57], p.mid_gain = 16 * r[63], p.post_gain = 16 * r[66];
    p.post_filter_1 = first_order_of(r, {69, 68, 67}, {84, 83, 82}, 2);
    p.post_eq = biquad_of(r, {72, 71, 70, 73, 74}, {87, 86, 85, 88, 89}, 4);
    p.post_filter_2 = first_order_of(r, {77, 76, 75}, {92, 91, 90}, 4);
    p.post_filter_3 = first_order_of(r, {80, 79, 78}, {95, 94, 93}, 4);
    p.delay_gain = 4 * r[4];
    p.dry_left = 4 * r[31], p.wet_left = 4 * r[32];
    p.dry_right = 4 * r[34], p.wet_right = 4 * r[35], p.wet_left_to_right = 4 * r[36];
}

// The slew limiter's largest step: p + 15 up to 47, then doubling every 16 values.
int32_t slew_step(uint16_t p) {
    if (p <= 47) return p + 15;
    if (p > 126) return 32767;
    int32_t o = 2, r = 62, l = p - 47;
    // Each pass consumes one segment of 16 values and doubles the slope. For p = 64, l starts at
    // 17, one pass leaves r = 94, o = 4 and l = 1, and the result is 98. The curve ends at 1022
    // for 126, and 127 jumps to 32767.
    while (l >= 17) {
        r += 16 * o;
        o *= 2;
        l -= 16;
    }
    return o * l + r;
}

void set_lo_fi_filters(const effect_block_context& context, lo_fi_params& p) {
    const program_rom& rom = context.rom;
    const auto& param = context.param;
    p.input_eq.set_both(scaled_biquad(rom, filter_type::low_pass, 1, param[3], 64, param[5] & 0xFF));
    std::array<uint8_t, filter_row_size> r{};
    // param[4] picks a row of ten bytes: row 3 starts at 1639842 + 30. Bytes 0 to 2 set the first
    // post filter, 3 to 6 the post equaliser and 7 to 9 the second post filter.
    for (size_t i = 0; i < r.size(); ++i) r[i] = rom.u8(filter_rows + int64_t{filter_row_size} * param[4] + int64_t(i));
    p.post_filter_1.set_both(scaled_first_order(rom, r[0], 1, r[1], r[2]));
    p.post_eq.set_both(scaled_biquad(rom, r[3], 2, r[4], r[5], r[6]));
    p.post_filter_2.set_both(scaled_first_order(rom, r[7], 2, r[8], r[9]));
    if (param[7] == 1) {
        p.input_filter.set_both(scaled_first_order(rom, filter_type::first_order_high_shelf, 2, 44, 76));
        p.post_filter_3.set_both(scaled_first_order(rom, filter_type::first_order_high_shelf, 2, 44, 52));
    } else {
        const first_order_stage flat = scaled_first_order(rom, filter_type::gain_only, 2, 0, 64);
        p.input_filter.set_both(flat);
        p.post_filter_3.set_both(flat);
    }
}

void convert_word_length(const effect_block_context& context, lo_fi_params& p) {
    const auto& param = context.param;
    const uint16_t bits_down = param[6];
    // The tables lie 12 bytes apart, room for six 16-bit entries indexed by param[2]. Shifts of 5
    // and 6 have a table of their own, other values share the first.
    const uint32_t table = bits_down == 5 ? gain_tables[1] : bits_down == 6 ? gain_tables[2] : gain_tables[0];
    p.pre_gain = q15_scaled(context.rom.s16(table + 2 * int64_t{param[2]}), 16.0f);
    // The gain doubles with each bit of shift: 0 gives 1.0, 3 gives 8.0. At 4 the word would reach
    // 32768, beyond a signed 16-bit value, so 32767 is used and the gain stays just under 16.
    p.post_gain = 16.0f * static_cast<float>(bits_down < 4 ? 2048 << bits_down : 32767) / 32768.0f;
    // Shifting by 15 or more leaves nothing of 32767.
    const int32_t l = shift_word_right(32767, bits_down);
    const bool stereo = param[14] == 1;
    // Without stereo each input gets half the level, so their sum keeps the level of one channel:
    // a shift of 2 makes l 8191 and each half 4095.
    p.left_mix_left = static_cast<float>(stereo ? l : l >> 1) / 32768.0f;
    p.left_mix_right = static_cast<float>(stereo ? 0 : l >> 1) / 32768.0f;
    p.right_gain = static_cast<float>(l) / 32768.0f;
}

void set_lo_fi_balance(const effect_block_context& context, lo_fi_params& p) {
    const mix_gains gains = dry_wet_gains(context, context.param[9]);
    const float wet = 4.0f * gains.wet / 32768.0f;
    p.dry_left = p.dry_right = 4.0f * gains.dry / 32768.0f;
    p.wet_left = wet;
    const bool stereo = context.param[14] == 1;
    // Without stereo the left chain's output feeds both outputs; the right chain still runs, but
    // its gain here is zero.
    p.wet_right = stereo ? wet : 0.0f;
    p.wet_left_to_right = stereo ? 0.0f : wet;
}

}  // namespace

void lo_fi_flow::convert(const effect_block_context& context, lo_fi_params& params, effect_type_words& words) {
    read_type_record_words(context, words);
    load_type_table(context, params,
                    [](lo_fi_params& p, const record_values& values, const auto&) { map_lo_fi_record(p, values); });
    // Other variants keep the values mapped from the record. In this variant hold_step, mid_gain,
    // delay_gain and the slew feedback and floor scale still come from the record too.
    if (context.variant != lo_fi_variant) return;
    params.hold_threshold = q15_scaled(context.param[0], 1.0f);
    params.slew_limit = static_cast<float>(slew_step(context.param[1])) / 32768.0f;
    set_lo_fi_filters(context, params);
    convert_word_length(context, params);
    set_lo_fi_balance(context, params);
}

void lo_fi_flow::reset() {
    chain_ = {};
    hold_phase_ = 0.0f;
}

// Moves state toward the held value by a bounded step. With a feedback of -1, n is the distance
// held - state: state 0.2, held 0.5 and a limit of 0.1 give n = 0.3 and a new state of 0.3. Below
// -slew_limit the step is floor_step, so the downward bound comes from slew_floor_scale.
inline float lo_fi_flow::slew(float& state, float held, float floor_step) const {
    const lo_fi_params& p = params_;
    const float n = truncate_24(p.slew_feedback * state + held);
    const float step = n - p.slew_limit >= 0.0f ? p.slew_limit : p.slew_limit + n < 0.0f ? floor_step : n;
    state = truncate_24(state + step);
    return state;
}

void lo_fi_flow::run_chain(size_t c, float* v, int32_t frames) {
    const lo_fi_params& p = params_;
    chain_state& s = chain_[c];
    const first_order_stage f1 = p.post_filter_1.channel(c), f2 = p.post_filter_2.channel(c);
    const first_order_stage f3 = p.post_filter_3.channel(c);
    const biquad_section eq = p.post_eq.channel(c);
    for (int32_t k = 0; k < frames; ++k) {
        // Truncating after each gain drops low bits while the level is reduced, so merging the
        // three gains into one product would change the sound.
        float x = truncate_24(truncate_24(truncate_24(v[k] * p.pre_gain) * p.mid_gain) * p.post_gain);
        x = run_first_order(f1, s.post_filter_1, x);
        x = run_biquad(eq, s.post_eq, x);
        x = run_first_order(f2, s.post_filter_2, x);
        x = run_first_order(f3, s.post_filter_3, x);
        // exchange hands back the previous frame's x and stores this one, a one-frame delay that
        // persists across calls.
        v[k] = truncate_24(p.delay_gain * std::exchange(s.delay, x));
    }
}

void lo_fi_flow::process(const float* in_left, const float* in_right, const effect_lfo_set&, shared_memory_view,
                         float* out_left, float* out_right, int32_t frames) {
    const lo_fi_params& p = params_;
    chain_state& l = chain_[0];
    chain_state& r = chain_[1];
    const float floor_step = p.slew_floor_scale * p.slew_limit;
    std::array<float, max_block_frames> left{}, right{};
    for (int32_t k = 0; k < frames; ++k) {
        const float x = truncate_24(p.left_mix_left * in_left[k] + p.left_mix_right * in_right[k]);
        const float b = run_biquad(p.input_eq.channel(0), l.input_eq,
                                   run_first_order(p.input_filter.channel(0), l.input_filter, x));
        const float j = in_right[k] * p.right_gain;
        const float d = run_biquad(p.input_eq.channel(1), r.input_eq,
                                   run_first_order(p.input_filter.channel(1), r.input_filter, j));
        hold_phase_ += p.hold_step;
        const float phase = truncate_24(hold_phase_);
        // The phase restarts from zero and the excess is dropped: with a step of 0.25 and a
        // threshold of 0.6 it passes 0.25, 0.5 and 0.75, so a new sample is taken every third
        // frame. Both channels latch in the same frame.
        if (phase - p.hold_threshold >= 0.0f) {
            l.hold = b;
            r.hold = d;
            hold_phase_ = 0.0f;
        } else {
            hold_phase_ = phase;
        }
        left[size_t(k)] = slew(l.slew, l.hold, floor_step);
        right[size_t(k)] = slew(r.slew, r.hold, floor_step);
    }
    run_chain(0, left.data(), frames);
    run_chain(1, right.data(), frames);
    for (int32_t k = 0; k < frames; ++k) {
        const float e_left = left[size_t(k)];
        const float e_right = right[size_t(k)];
        // in_right is read before out_left[k] is written, so an out_left that shares in_right's
        // buffer does not spoil the dry signal.
        const float dry_right = in_right[k];
        out_left[k] = truncate_24(p.dry_left * in_left[k] + p.wet_left * e_left);
        out_right[k] = truncate_24(p.wet_left_to_right * e_left + (p.dry_right * dry_right + p.wet_right * e_right));
    }
}

}  // namespace smu2000::native_fx
