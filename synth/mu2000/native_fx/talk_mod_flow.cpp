/*
 * Turns an effect type record and block parameters into filter and gain settings, then runs stereo
 * input through them to one signal that feeds both outputs. convert builds the settings; process
 * uses the flow's own copy together with state kept between calls. The inputs are mixed and
 * equalised into a drive signal, whose level passes through follow and a curve to control a
 * square-law shaper. The shaped drive joins the dry inputs and goes through formant filters 0 to 3
 * in order.
 */
#include "synth/mu2000/native_fx/talk_mod_flow.hpp"

#include <cmath>
#include <utility>

#include "synth/mu2000/native_fx/converter_steps.hpp"
#include "synth/mu2000/native_fx/effect_type_record.hpp"
#include "synth/mu2000/native_fx/number_model.hpp"

namespace smu2000::native_fx {
namespace {

constexpr int32_t talk_mod_variant = 46;
constexpr uint32_t vowel_rows = 1638468;
constexpr uint32_t vowel_row_size = 48;

using record_values = std::array<float, 96>;

template <size_t N>
std::array<float, N> pick(const record_values& r, const std::array<size_t, N>& at, float scale = 1.0f) {
    std::array<float, N> v{};
    for (size_t i = 0; i < N; ++i) v[i] = r[at[i]] * scale;
    return v;
}

// The array index is the filter number used in process, so reordering a pick list moves
// coefficients between filters.
void map_talk_mod_record(talk_mod_params& p, const record_values& r) {
    p.mix_left = 2 * r[0], p.mix_right = 2 * r[1];
    p.input_eq = {2 * r[4], 2 * r[3], 2 * r[2], 2 * r[5], 2 * r[6]};
    p.drive_gain = 2 * r[9];
    p.detect_gain = 16 * r[12];
    p.attack_1 = r[16], p.decay_1 = r[15], p.attack_2 = r[21], p.feed_2 = r[20], p.subtract_2 = r[19];
    p.decay_2 = r[18];
    p.env_gain = r[24];
    p.curve.curve_offsets = pick<8>(r, {7, 8, 10, 11, 13, 14, 22, 23});
    p.curve.curve_slopes = {128 * r[25], 16 * r[28], 64 * r[26], 32 * r[27], 8 * r[29], 4 * r[30], r[31], r[32]};
    p.curve.curve_base = r[33], p.curve.smooth_b0 = r[36], p.curve.smooth_b1 = r[35], p.curve.smooth_a1 = r[34];
    p.shape_linear = 16 * r[45], p.shape_square = 16 * r[46];
    p.post_filter = {2 * r[49], 2 * r[48], 2 * r[47]};
    p.formant_mix_left = 2 * r[38], p.formant_mix_right = 2 * r[39], p.formant_mix_drive = 2 * r[37];
    p.formant_gain = pick<4>(r, {52, 72, 55, 75});
    p.formant_damping = pick<4>(r, {51, 71, 54, 74});
    p.formant_freq = pick<4>(r, {57, 77, 59, 79});
    p.formant_band_fb = pick<4>(r, {56, 76, 58, 78});
    p.formant_low_fb = pick<4>(r, {60, 80, 65, 85});
    p.formant_band_weight = pick<4>(r, {63, 83, 68, 88});
    p.level_left = 4 * r[94], p.level_right = 4 * r[95];
}

float vowel_value(float x) {
    return q15_scaled(saturating_low_16(x * 32767.0f), 1.0f);
}

// A vowel row number straight from parameter 1: the checked reader gives 0 for a row past the image's end.
void set_vowel(const program_rom& rom, talk_mod_params& p, uint16_t v) {
    // A row is four groups of three floats, 4 x 12 = 48 bytes. Row 2 starts at 1638468 + 96 =
    // 1638564 and its second filter's group at 1638576.
    const int64_t row = vowel_rows + int64_t{vowel_row_size} * v;
    for (size_t i = 0; i < 4; ++i) {
        const int64_t group = row + 12 * int64_t(i);
        p.formant_freq[i] = vowel_value(rom.f32(group));
        p.formant_band_weight[i] = vowel_value(rom.f32(group + 4));
        p.formant_damping[i] = vowel_value(rom.f32(group + 8));
    }
}

// A parameter 0 to 127 as a Q15 value of 0 to 16384 (16 bits kept).
int16_t half_scale(uint16_t p) {
    return saturating_low_16(static_cast<float>(p * 16384.0) / 127.0f);
}

}  // namespace

void talk_mod_flow::convert(const effect_block_context& context, talk_mod_params& params, effect_type_words& words) {
    read_type_record_words(context, words);
    load_type_table(context, params, [](talk_mod_params& p, const record_values& values, const auto&) {
        map_talk_mod_record(p, values);
    });
    // What follows overwrites record values, so the record must be loaded first; formant gains and
    // feedbacks keep the record's values.
    if (context.variant != talk_mod_variant) return;
    const program_rom& rom = context.rom;
    set_vowel(rom, params, context.param[0]);
    // Parameter 127 gives 16384, one half in Q15, which the factor 2 brings to a gain of 1.0.
    params.drive_gain = q15_scaled(half_scale(context.param[2]), 2.0f);
    const int16_t d = half_scale(context.param[3]);
    params.level_left = params.level_right = 4.0f * level_product(output_level_byte(context), d) / 32768.0f;
    params.input_eq = scaled_biquad(rom, filter_type::high_pass, 1, 44, 64, 7);
    params.post_filter = scaled_first_order(rom, filter_type::first_order_high_pass, 1, 44, 64);
}

void talk_mod_flow::reset() {
    input_eq_state_ = {};
    post_filter_state_ = {};
    follower_1_ = follower_2_ = 0.0f;
    curve_state_ = {};
    formant_band_ = formant_low_ = {};
    drive_hold_ = formant_hold_ = 0.0f;
}

// e is the rectified level. The clamp holds the decayed excess over e at zero or above: with
// attack_1 = 1 and decay_1 = 0.9, a follower at 0.8 goes to 0.52 + 0.2 = 0.72 for e = 0.2, but
// jumps to 0.9 for e = 0.9. The second follower reads the first after its update, so the two steps
// cannot be swapped.
inline float talk_mod_flow::follow(float e) {
    const talk_mod_params& p = params_;
    follower_1_ = truncate_24(p.attack_1 * e + clamp_unipolar(follower_1_ * p.decay_1 - e));
    follower_2_ = truncate_24(clamp_unipolar(follower_2_ * p.decay_2 + (p.feed_2 * follower_1_ - p.subtract_2 * e)) +
                              p.attack_2 * e);
    return truncate_24(follower_2_ * p.env_gain);
}

// One step of a state-variable filter. h uses the band and low values of the previous sample,
// while low uses the new band, so the order of the three updates is part of the response.
inline float talk_mod_flow::formant(size_t i, float u) {
    const talk_mod_params& p = params_;
    float& band = formant_band_[i];
    float& low = formant_low_[i];
    const float h = truncate_24((u * p.formant_gain[i] + band * -p.formant_damping[i]) - low);
    band = truncate_24(p.formant_freq[i] * h + band * p.formant_band_fb[i]);
    low = truncate_24(p.formant_freq[i] * band + low * p.formant_low_fb[i]);
    return truncate_24(h + (p.formant_band_weight[i] * band + low));
}

// frames must not exceed max_block_frames, the size of the stage buffers. The inputs are last read
// before the first output is written, so the outputs may share the input buffers.
void talk_mod_flow::process(const float* in_left, const float* in_right, const effect_lfo_set&, shared_memory_view,
                            float* out_left, float* out_right, int32_t frames) {
    const talk_mod_params& p = params_;
    // Each stage runs over the whole call before the next, so that the samples of one stage overlap.
    std::array<float, max_block_frames> drive{}, control{}, formant_in{};
    for (int32_t k = 0; k < frames; ++k) {
        const float x = truncate_24(p.mix_left * in_left[k] + p.mix_right * in_right[k]);
        drive[size_t(k)] = truncate_24(run_biquad(p.input_eq, input_eq_state_, x) * p.drive_gain);
    }
    for (int32_t k = 0; k < frames; ++k) {
        control[size_t(k)] = follow(std::min(std::fabs(drive[size_t(k)] * p.detect_gain), max_24));
    }
    distortion_input_stage(p.curve, curve_state_, control.data(), control.data(), frames);
    for (int32_t k = 0; k < frames; ++k) {
        const float x = drive[size_t(k)];
        // The square term is even: with both gains 1 and control 0.5, x = 0.5 gives 0.625 and x =
        // -0.5 gives -0.375.
        const float shaped = truncate_24(p.shape_linear * x + (control[size_t(k)] * x) * p.shape_square * x);
        // The exchange yields the previous sample's filter output, so the drive path trails the
        // dry inputs by one sample, across calls too.
        const float delayed = std::exchange(drive_hold_, run_first_order(p.post_filter, post_filter_state_, shaped));
        formant_in[size_t(k)] = truncate_24(p.formant_mix_drive * delayed +
                                            (p.formant_mix_left * in_left[k] + p.formant_mix_right * in_right[k]));
    }
    for (int32_t k = 0; k < frames; ++k) {
        // A second one-sample delay, here on drive and dry alike, between filters 1 and 2.
        formant_in[size_t(k)] = std::exchange(formant_hold_, formant(1, formant(0, formant_in[size_t(k)])));
    }
    for (int32_t k = 0; k < frames; ++k) {
        const float y = formant(3, formant(2, formant_in[size_t(k)]));
        out_left[k] = truncate_24(p.level_left * y);
        out_right[k] = truncate_24(p.level_right * y);
    }
}

}  // namespace smu2000::native_fx
