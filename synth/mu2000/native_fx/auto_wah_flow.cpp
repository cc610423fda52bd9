/*
 * Converts a type record and the block's parameters into wah settings, then runs the wah on blocks
 * of stereo audio. Conversion maps the record, lets an LFO or a touch variant set the sweep, and
 * passes that variant's choices to one shared finish for equaliser, drive, cabinet and mix.
 * Processing derives one sweep coefficient per frame from an envelope and the first LFO wave,
 * steers both channels' state-variable filters with it, and feeds their held outputs to a mono
 * drive path that is mixed back in. Filter, follower and hold state runs on from call to call.
 */
#include "synth/mu2000/native_fx/auto_wah_flow.hpp"

#include <algorithm>
#include <cmath>

#include "synth/mu2000/native_fx/converter_steps.hpp"
#include "synth/mu2000/native_fx/effect_type_record.hpp"
#include "synth/mu2000/native_fx/number_model.hpp"
#include "synth/mu2000/native_fx/saturating_drive.hpp"
#include "synth/mu2000/native_fx/system_type_record.hpp"
#include "synth/mu2000/native_fx/wah_stage.hpp"

namespace smu2000::native_fx {
namespace {

constexpr int32_t lfo_wah_variant = 47;
constexpr int32_t touch_wah_variant = 48;
constexpr uint32_t touch_decay_words = 1633572;

using record_values = std::array<float, 96>;

first_order_stage stage_of(const record_values& v, int32_t b0, int32_t b1, int32_t a1, float scale) {
    return {v[size_t(b0)] * scale, v[size_t(b1)] * scale, v[size_t(a1)] * scale};
}

biquad_section section_of(const record_values& v, std::array<int32_t, 5> at, float scale) {
    return {v[size_t(at[0])] * scale, v[size_t(at[1])] * scale, v[size_t(at[2])] * scale, v[size_t(at[3])] * scale,
            v[size_t(at[4])] * scale};
}

// The filter factors 2, 4 and 16 match the shift arguments 1, 2 and 4 that finish_auto_wah passes
// for the same filters, so record and computed coefficients share one scale.
void map_auto_wah_record(auto_wah_params& p, const record_values& v) {
    p.input_gain = {v[0] * 2, v[7] * 2};
    p.low_shelf = {{v[3] * 2, v[10] * 2}, {v[1] * 2, v[8] * 2}, {v[2] * 2, v[9] * 2}};
    p.high_shelf = {{v[6] * 4, v[13] * 4}, {v[4] * 4, v[11] * 4}, {v[5] * 4, v[12] * 4}};
    p.detect_mix = {v[22], v[23]};
    p.detect_filter = stage_of(v, 27, 25, 26, 2);
    p.detect_gain = v[31] * 16;
    p.follower = {v[36], v[35], v[40], v[39], v[38], v[41]};
    p.smooth_filter = stage_of(v, 44, 42, 43, 1);
    p.env_depth = v[48], p.lfo_depth = v[47], p.sweep_offset = v[46], p.sweep_floor = v[55];
    p.damping = {v[30], v[34]};
    p.low_feedback = {v[29], v[33]};
    p.svf_dry = {v[85] * 4, v[87] * 4};
    p.svf_band = {v[86] * 4, v[88] * 4};
    p.mono_mix = {v[14], v[15]};
    p.drive_filter_1 = stage_of(v, 18, 16, 17, 2);
    p.drive_filter_2 = stage_of(v, 21, 19, 20, 2);
    p.drive_gain = v[24] * 16;
    p.stage_gains = {v[28] * 16, v[32] * 16, v[45] * 16, v[49] * 16, v[52] * 16, v[56] * 16, v[60] * 16};
    p.tap_weights = {v[62], v[63], v[64], v[65], v[66]};
    p.drive_level = v[69];
    p.cabinet_1 = section_of(v, {74, 71, 70, 73, 72}, 2);
    p.cabinet_2 = section_of(v, {79, 75, 76, 78, 77}, 2);
    p.cabinet_3 = section_of(v, {84, 80, 81, 82, 83}, 16);
    p.output_mix = {v[90] * 4, v[89] * 4, v[92] * 4, v[91] * 4};
}

// What the two sweeps hand to the common finish.
struct wah_choices {
    bool alt_drive = false;
    bool alt_cabinet = false;
    // When false, the cabinet filters and the level use fixed values instead of params 11 to 14.
    bool user_eq = false;
    uint16_t default_level = 57;
};

// The state-variable filters' band feedback: full damping up to 10, then -10 / p.
float damping_of(uint16_t p) {
    // Handled apart so that p = 0 never reaches the division. The two branches meet: 10 would give
    // -32768, and 20 gives -16384, half the damping and so a sharper resonance.
    if (p < 11) return -1.0f;
    return q15_scaled(saturating_int32(-327680.0 / p), 1.0f);
}

uint32_t sweep_start(uint16_t p) {
    return (uint32_t{p} * 3117u) >> 4;
}

wah_choices convert_lfo_wah(const effect_block_context& context, auto_wah_params& p, effect_type_words& words) {
    const auto& param = context.param;
    words.lfo_word[0] = with_rate_code(words.lfo_word[0], lfo_rate_code(context.rom, param[0] & 0xFF));
    const uint32_t c = sweep_start(param[2]);
    // At full param[1] this depth and the offset below add up to 24762 + 8005 = 32767 whatever c
    // is, so an LFO value of 1 takes the sweep just under 1. With param[2] = 127, c is 24741 and
    // leaves a depth of 21.
    p.lfo_depth = q15_scaled(static_cast<int32_t>((int64_t{24762} - c) * param[1] / 127), 1.0f);
    p.sweep_offset = q15_scaled(static_cast<int32_t>(c + 8005), 1.0f);
    p.damping.fill(damping_of(param[3]));
    const int32_t t = context.type_index;
    wah_choices choices;
    choices.alt_drive = choices.alt_cabinet = t == 4 || t == 10;
    choices.user_eq = t != 1 && t != 8;
    return choices;
}

int16_t touch_decay_word(const program_rom& rom, uint16_t p16) {
    // Only entries 52 to 67 are read; a param of 0 takes entry 52 and 127 takes entry 67.
    const int64_t index = std::clamp<int64_t>(p16, 52, 67);
    return rom.s16(touch_decay_words + 2 * index);
}

wah_choices convert_touch_wah(const effect_block_context& context, auto_wah_params& p) {
    const auto& param = context.param;
    const program_rom& rom = context.rom;
    const int32_t t = context.type_index;
    const bool returning = system_return(context);
    p.detect_gain = q15_scaled(int32_t{param[0]} * 258, 16.0f);
    p.sweep_offset = q15_scaled(static_cast<int32_t>(sweep_start(param[1]) + 8005), 1.0f);
    p.damping.fill(damping_of(param[2]));
    p.detect_mix.fill(returning ? 32767.0f / 32768.0f : 23169.0f / 32768.0f);
    p.detect_filter = scaled_first_order(rom, filter_type::first_order_high_pass, 1, 0, t == 2 ? 70 : 64);
    p.smooth_filter = scaled_first_order(rom, filter_type::first_order_low_pass, 0, t == 2 ? 51 : 54, t == 2 ? 73 : 64);
    const bool decay_types = t == 6 || t == 7 || t == 12 || t == 13 || t == 14;
    if (t == 2) {
        // The first stage stops remembering and stops feeding the second, which alone holds the
        // envelope with a decay near 1.
        p.follower.decay_1 = p.follower.feed_2 = 0.0f;
        p.env_depth = p.follower.decay_2 = 32767.0f / 32768.0f;
    } else if (decay_types) {
        // One table word drives both decays and the cross feed: a word of 16000 gives decays of
        // 16000 and a feed of -32000 in Q15. Types outside both branches keep the record's
        // follower.
        const int16_t d = touch_decay_word(rom, param[15]);
        p.follower.decay_1 = p.follower.decay_2 = q15_scaled(d, 1.0f);
        p.follower.feed_2 = q15_scaled(-2 * int32_t{d}, 1.0f);
    }
    wah_choices choices;
    choices.alt_drive = t == 6 || t == 12 || t == 13 || t == 14;
    choices.alt_cabinet = t == 6 || t == 12;
    choices.user_eq = decay_types;
    choices.default_level = t == 2 ? 57 : 48;
    return choices;
}

float wah_drive_level(const effect_block_context& context, const wah_choices& choices, int32_t a) {
    const auto& param = context.param;
    const uint16_t level_index = choices.user_eq ? param[14] : choices.default_level;
    const float f = output_level_float(context.rom, level_index);
    // Offsets the drive gain: 495616 is 704 squared, so den is 1 at the lowest a and grows with
    // its square. At param[10] = 10, a is 3228 and den about 21.02, close to the 21.03 fixed for
    // higher values.
    const float den = param[10] > 10 ? 1378399.0f / 65536.0f : static_cast<float>(a * a) / 495616.0f;
    const float b = static_cast<float>(f * 8192.0f) / den * 0.5f;
    // The factor of root two makes up for the smaller mono_mix used when the block is not a system
    // return.
    const float x = system_return(context) ? b : static_cast<float>(double(b) * std::sqrt(2.0));
    if (x == 0.0f) return 0.0f;
    // A level that is not zero keeps at least one Q15 step, so rounding cannot silence the drive.
    if (x < 1.0f) return 1.0f / 32768.0f;
    return q15_scaled(saturating_low_16(x), 1.0f);
}

void set_wah_ladder(auto_wah_params& p, bool alt_drive, int32_t a) {
    p.stage_gains[0] = p.stage_gains[1] = static_cast<float>(a) / 2048.0f;
    const float d = (alt_drive ? 2416.0f : 2160.0f) / 2048.0f;
    p.stage_gains[2] = static_cast<float>(ladder_normaliser(d)) / 2048.0f;
    for (size_t k = 3; k < 7; ++k) p.stage_gains[k] = d;
    p.tap_weights.fill(drive_tap_weight);
}

void set_wah_mix(const effect_block_context& context, auto_wah_params& p) {
    const auto& param = context.param;
    const bool returning = system_return(context);
    p.mono_mix.fill(returning ? 32767.0f / 32768.0f : 23170.0f / 32768.0f);
    const int64_t m = returning ? 127 : param[9];
    const int32_t wet = context.rom.s16(mix_curve_table + 2 * m);
    // The two indices add to 128, so 64 weighs both sides equally; a system return reads entries
    // 127 and 1.
    const int32_t dry = context.rom.s16(mix_curve_table + 2 * (128 - m));
    const auto lb = static_cast<int32_t>(output_level_byte(context));
    p.svf_dry.fill(static_cast<float>(dry >> 2) / 8192.0f);
    const bool drive_on = param[10] != 0;
    // Without drive the level byte is folded in here, since output_mix is then a fixed 2 for the
    // wah; a byte of 64 leaves wet >> 2 unchanged.
    p.svf_band.fill(static_cast<float>(drive_on ? wet >> 2 : (lb * (wet >> 2)) >> 6) / 8192.0f);
    if (drive_on) {
        const mix_gains gains = dry_wet_gains(context, param[9]);
        const float drive = static_cast<float>(gains.wet) / 8192.0f;
        const float wah = static_cast<float>(gains.dry) / 8192.0f;
        p.output_mix = {drive, wah, drive, wah};
    } else {
        p.output_mix = {0.0f, 2.0f, 0.0f, 2.0f};
    }
}

void finish_auto_wah(const effect_block_context& context, auto_wah_params& p, const wah_choices& choices) {
    const auto& param = context.param;
    const program_rom& rom = context.rom;
    p.low_shelf.set_both(scaled_first_order(rom, filter_type::first_order_low_shelf, 1, param[5], param[6]));
    p.high_shelf.set_both(scaled_first_order(rom, filter_type::first_order_high_shelf, 2, param[7], param[8]));
    const bool alt = choices.alt_drive;
    p.drive_filter_1 = scaled_first_order(rom, filter_type::first_order_high_pass, 1, alt ? 8 : 0, 64);
    p.drive_filter_2 = scaled_first_order(rom, filter_type::first_order_low_pass, 1, alt ? 44 : 54, 64);
    // Maps 0 to 127 onto 704 to 32767, so the result fits a signed 16-bit word.
    const int32_t a = static_cast<int16_t>(static_cast<uint16_t>(int64_t{param[10]} * 32063 / 127 + 704));
    set_wah_ladder(p, alt, a);
    p.drive_level = wah_drive_level(context, choices, a);
    set_wah_mix(context, p);
    const bool user = choices.user_eq;
    const bool cab = choices.alt_cabinet;
    p.cabinet_1 = scaled_biquad(rom, filter_type::low_pass, 1, user ? param[13] : 53, 64, 7);
    p.cabinet_2 = scaled_biquad(rom, filter_type::peaking, 1, cab ? 41 : 43, user ? param[12] & 0xFF : 74, 10);
    p.cabinet_3 =
        scaled_biquad(rom, filter_type::second_order_low_shelf, 4, cab ? 24 : 20, user ? param[11] & 0xFF : 72, 0);
}

float floor15(float x) {
    return std::floor(x * 32768.0f) / 32768.0f;
}

// The cabinet filters sum their feedback around the feed-forward terms.
float run_cabinet(const biquad_section& c, biquad_history& h, float x) {
    const float y = truncate_24((c.a1 * h.y1 + ((c.b0 * x + c.b1 * h.x1) + c.b2 * h.x2)) + c.a2 * h.y2);
    // The new history is built from the old x1 and y1 before it replaces them.
    h = {x, h.x1, y, h.y1};
    return y;
}

}  // namespace

void auto_wah_flow::convert(const effect_block_context& context, auto_wah_params& params, effect_type_words& words) {
    read_type_record_words(context, words);
    load_type_table(context, params, [](auto_wah_params& p, const record_values& values, const auto&) {
        map_auto_wah_record(p, values);
    });
    if (context.variant == lfo_wah_variant) {
        // The sweep conversion is an argument, so it has finished writing params before the shared
        // finish starts. Variants other than these two keep the mapped record.
        finish_auto_wah(context, params, convert_lfo_wah(context, params, words));
    } else if (context.variant == touch_wah_variant) {
        finish_auto_wah(context, params, convert_touch_wah(context, params));
    }
}

void auto_wah_flow::reset() {
    channel_ = {};
    detect_filter_ = smooth_filter_ = drive_filter_1_ = drive_filter_2_ = {};
    cabinet_1_ = cabinet_2_ = cabinet_3_ = {};
    follower_1_ = follower_2_ = 0.0f;
    wah_hold_ = {};
}

inline float auto_wah_flow::follow(float r) {
    const envelope_follower& f = params_.follower;
    // Where the clamp floors at 0 and attack_1 is 1, this is the larger of the decayed state and
    // r: a decayed 0.5 stays 0.5 for r = 0.2 and becomes 0.8 for r = 0.8.
    follower_1_ = truncate_24(clamp_unipolar(follower_1_ * f.decay_1 - r) + f.attack_1 * r);
    follower_2_ = truncate_24(clamp_unipolar((follower_2_ * f.decay_2 + f.feed_2 * follower_1_) - f.subtract_2 * r) +
                              f.attack_2 * r);
    return follower_2_;
}

inline float auto_wah_flow::sweep_coefficient(float envelope, float w) const {
    const auto_wah_params& p = params_;
    const float x = truncate_24(envelope * p.env_depth + (w * p.lfo_depth + p.sweep_offset));
    // Squaring twice gives the fourth power of the sweep position: x = 0.5 yields 0.0625 before
    // sweep_floor is added. In each product one factor is first cut to 15 fraction bits.
    const float x2 = truncate_24(floor15(x) * x);
    return floor15(truncate_24(floor15(x2) * x2 + p.sweep_floor));
}

inline float auto_wah_flow::state_variable(size_t c, float x, float f) {
    const auto_wah_params& p = params_;
    channel_state& s = channel_[c];
    // damping_of gives negative values, so damping is added, while the low feedback is subtracted.
    // low then uses the band just updated; taking the old band would change the filter's response.
    const float h = truncate_24((p.damping[c] * s.band + x) - p.low_feedback[c] * s.low);
    s.band = truncate_24(h * f + s.band);
    s.low = truncate_24(f * s.band + s.low);
    return truncate_24(x * p.svf_dry[c] + s.band * p.svf_band[c]);
}

// frames must not exceed max_block_frames, the length of the stage arrays. Inputs are read only in
// the first loop and outputs written only in the last, so both may share arrays.
void auto_wah_flow::process(const float* in_left, const float* in_right, const effect_lfo_set& lfo, shared_memory_view,
                            float* out_left, float* out_right, int32_t frames) {
    const auto_wah_params& p = params_;
    const first_order_stage low_left = p.low_shelf.channel(0), low_right = p.low_shelf.channel(1);
    const first_order_stage high_left = p.high_shelf.channel(0), high_right = p.high_shelf.channel(1);
    // Each stage runs over the whole call before the next, so that the samples of one stage overlap.
    std::array<float, max_block_frames> xl{}, xr{}, control{};
    for (int32_t k = 0; k < frames; ++k) {
        const auto i = size_t(k);
        xl[i] = run_first_order(low_left, channel_[0].low_shelf, truncate_24(in_left[k] * p.input_gain[0]));
        xr[i] = run_first_order(low_right, channel_[1].low_shelf, truncate_24(in_right[k] * p.input_gain[1]));
        xl[i] = run_first_order(high_left, channel_[0].high_shelf, xl[i]);
        xr[i] = run_first_order(high_right, channel_[1].high_shelf, xr[i]);
    }
    for (int32_t k = 0; k < frames; ++k) {
        const auto i = size_t(k);
        float m = truncate_24(xl[i] * p.detect_mix[0] + xr[i] * p.detect_mix[1]);
        m = run_first_order(p.detect_filter, detect_filter_, m);
        control[i] = std::min(std::fabs(m * p.detect_gain), max_24);
    }
    for (int32_t k = 0; k < frames; ++k) {
        const auto i = size_t(k);
        control[i] = run_first_order(p.smooth_filter, smooth_filter_, follow(control[i]));
    }
    // control changes meaning in place: detector level, then envelope, now filter coefficient.
    for (int32_t k = 0; k < frames; ++k) control[size_t(k)] = sweep_coefficient(control[size_t(k)], lfo.wave[0][k]);
    std::array<float, max_block_frames> drive{}, wah_left{}, wah_right{};
    for (int32_t k = 0; k < frames; ++k) {
        const auto i = size_t(k);
        // The held value goes out before the filters run, so mix and drive hear the wah one sample
        // late, also across calls.
        wah_left[i] = wah_hold_[0];
        wah_right[i] = wah_hold_[1];
        wah_hold_ = {state_variable(0, xl[i], control[i]), state_variable(1, xr[i], control[i])};
    }
    for (int32_t k = 0; k < frames; ++k) {
        const auto i = size_t(k);
        float v = truncate_24(wah_left[i] * p.mono_mix[0] + wah_right[i] * p.mono_mix[1]);
        v = run_first_order(p.drive_filter_1, drive_filter_1_, v);
        v = run_first_order(p.drive_filter_2, drive_filter_2_, v);
        drive[i] = truncate_24(v * p.drive_gain);
    }
    wah_stage(p.stage_gains, p.tap_weights, drive.data(), drive.data(), frames);
    const auto_wah_output_mix& mix = p.output_mix;
    for (int32_t k = 0; k < frames; ++k) {
        // The drive path is computed even when its mix gains are 0, which keeps the cabinet
        // histories moving with the signal.
        float u = truncate_24(drive[size_t(k)] * p.drive_level);
        u = run_cabinet(p.cabinet_1, cabinet_1_, u);
        u = run_cabinet(p.cabinet_2, cabinet_2_, u);
        u = run_cabinet(p.cabinet_3, cabinet_3_, u);
        out_left[k] = truncate_24(mix.drive_left * u + mix.wah_left * wah_left[size_t(k)]);
        out_right[k] = truncate_24(mix.drive_right * u + mix.wah_right * wah_right[size_t(k)]);
    }
}

}  // namespace smu2000::native_fx
