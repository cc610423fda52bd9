/*
 * Turns a distortion type's record and parameters into gains and filter coefficients for two
 * channels, then runs one channel at a time through them. convert loads the record's values first
 * and lets one of two variant-specific setters overwrite most of them; both setters end in the
 * same step for drive, dry and wet. process_channel reads the settings last given to take_params
 * and carries filter history per channel from call to call, so the blocks of a channel must arrive
 * in order.
 */
#include "synth/mu2000/native_fx/stereo_distortion_flow.hpp"

#include "synth/mu2000/native_fx/converter_steps.hpp"
#include "synth/mu2000/native_fx/effect_type_record.hpp"
#include "synth/mu2000/native_fx/number_model.hpp"
#include "synth/mu2000/native_fx/saturating_drive.hpp"

namespace smu2000::native_fx {
namespace {

constexpr int32_t first_order_variant = 44;
constexpr int32_t amp_row_variant = 45;

using record_values = std::array<float, 96>;

// Each index triple gives the record positions of b0, b1 and a1 in that order, which is not the
// order they are stored in: {4, 2, 3} takes b0 from r[4], b1 from r[2] and a1 from r[3].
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

void map_stereo_distortion_record(stereo_distortion_params& p, const record_values& r) {
    p.input_gain = {r[0], r[8]};
    p.filter_1 = first_order_of(r, {4, 2, 3}, {12, 10, 11}, 2);
    p.filter_2 = first_order_of(r, {7, 5, 6}, {15, 13, 14}, 2);
    for (size_t k = 0; k < 8; ++k) {
        // Left and right gains interleave with a stride of three: k = 0 reads r[17] and r[18], k =
        // 7 reads r[38] and r[39]. The third slot of each group is skipped.
        p.stage_gains[0][k] = 16 * r[17 + 3 * k];
        p.stage_gains[1][k] = 16 * r[18 + 3 * k];
    }
    for (size_t k = 0; k < 5; ++k) {
        p.tap_weights[0][k] = r[41 + k];
        p.tap_weights[1][k] = r[47 + k];
    }
    p.drive_level = {r[52], r[68]};
    // The three tone filters are each stored in a different order, so no index list can be derived
    // from another: b1 and b2 are at 54 and 53 for tone_1 but at 58 and 59 for tone_2, and tone_3
    // has a1 before a2. Right-channel indices are the left ones plus 16.
    p.tone_1 = biquad_of(r, {57, 54, 53, 56, 55}, {73, 70, 69, 72, 71}, 2);
    p.tone_2 = biquad_of(r, {62, 58, 59, 61, 60}, {78, 74, 75, 77, 76}, 2);
    p.tone_3 = biquad_of(r, {67, 63, 64, 65, 66}, {83, 79, 80, 81, 82}, 16);
    p.dry = {4 * r[84], 4 * r[86]};
    p.wet = {4 * r[85], 4 * r[87]};
}

void finish_stereo_distortion(const effect_block_context& context, stereo_distortion_params& p, uint16_t pd,
                              uint16_t pl) {
    // Only the left channel's drive values are handed over here, so the copies to the right
    // channel have to follow this call.
    set_drive(context.rom, system_return(context), pd, pl, context.param[10],
              {p.stage_gains[0], p.tap_weights[0], p.drive_level[0]});
    // Starts at 1, so the right channel's gain 0 keeps the value it had before.
    for (size_t k = 1; k < 8; ++k) p.stage_gains[1][k] = p.stage_gains[0][k];
    p.tap_weights[1] = p.tap_weights[0];
    p.drive_level[1] = p.drive_level[0];
    const mix_gains gains = dry_wet_gains(context, context.param[9]);
    // The factor 4 over 32768 makes a gain of 8192 come out as 1.0.
    p.wet.fill(4.0f * gains.wet / 32768.0f);
    p.dry.fill(4.0f * gains.dry / 32768.0f);
}

void set_stereo_distortion_a(const effect_block_context& context, stereo_distortion_params& p) {
    const program_rom& rom = context.rom;
    const auto& param = context.param;
    // The first-order filters depend on the type alone, not on parameters. input_gain is not set
    // here and stays as the record gave it.
    if (context.type_index == 1) {
        p.filter_1.set_both(scaled_first_order(rom, 2, 1, 4, 61));
        p.filter_2.set_both(scaled_first_order(rom, 0, 1, 50, 64));
    } else {
        p.filter_1.set_both(scaled_first_order(rom, 1, 1, 8, 64));
        p.filter_2.set_both(scaled_first_order(rom, 0, 1, 44, 64));
    }
    p.tone_3.set_both(scaled_biquad(rom, 2, 4, param[1], param[2] & 0xFF, 0));
    p.tone_1.set_both(scaled_biquad(rom, 4, 1, param[3], 64, 16));
    p.tone_2.set_both(scaled_biquad(rom, 10, 1, param[6], param[7] & 0xFF, param[8] & 0xFF));
    finish_stereo_distortion(context, p, param[0], param[4]);
}

void set_stereo_distortion_b(const effect_block_context& context, stereo_distortion_params& p) {
    const program_rom& rom = context.rom;
    const auto& param = context.param;
    const uint16_t amp = param[1];
    const auto r = read_amp_row(rom, amp);
    // Row entries 0 to 2 describe filter_1, but amp 2 replaces them with fixed arguments. The
    // other filters below still use the row for amp 2.
    p.filter_1.set_both(amp == 2 ? scaled_first_order(rom, 11, 1, 0, 64)
                                 : scaled_first_order(rom, r[0], 1, r[2], r[1]));
    p.filter_2.set_both(scaled_first_order(rom, r[3], 1, r[5], r[4]));
    p.tone_2.set_both(scaled_biquad(rom, r[6], 1, r[8], r[7], 0));
    p.tone_3.set_both(scaled_biquad(rom, r[9], 4, r[11], r[10], r[12]));
    // tone_1 takes nothing from the row: amp 1 gives 15, amp 2 gives 13 and any other value 7.
    const int32_t q = amp == 1 ? 15 : amp == 2 ? 13 : 7;
    p.tone_1.set_both(scaled_biquad(rom, 4, 1, param[2], amp == 1 ? 56 : 64, q));
    finish_stereo_distortion(context, p, param[0], param[3]);
}

}  // namespace

void stereo_distortion_flow::convert(const effect_block_context& context, stereo_distortion_params& params,
                                     effect_type_words& words) {
    read_type_record_words(context, words);
    load_type_table(context, params, [](stereo_distortion_params& p, const record_values& values, const auto&) {
        map_stereo_distortion_record(p, values);
    });
    // The setters overwrite what the record mapping stored, so they must come after it. Any other
    // variant runs on the record's values as mapped.
    if (context.variant == amp_row_variant) {
        set_stereo_distortion_b(context, params);
    } else if (context.variant == first_order_variant) {
        set_stereo_distortion_a(context, params);
    }
}

void stereo_distortion_flow::process_channel(size_t c, const float* in, const effect_lfo_set&, shared_memory_view,
                                             float* out, int32_t frames) {
    const stereo_distortion_params& p = params_;
    channel_state& s = channel_[c];
    const first_order_stage filter_1 = p.filter_1.channel(c);
    const first_order_stage filter_2 = p.filter_2.channel(c);
    const biquad_section tone_1 = p.tone_1.channel(c);
    const biquad_section tone_2 = p.tone_2.channel(c);
    const biquad_section tone_3 = p.tone_3.channel(c);
    // The scratch row bounds the call: frames must not exceed max_block_frames.
    std::array<float, max_block_frames> x{};
    for (int32_t k = 0; k < frames; ++k) {
        const float v = truncate_24(in[k] * p.input_gain[c]);
        x[size_t(k)] = run_first_order(filter_2, s.filter_2, run_first_order(filter_1, s.filter_1, v));
    }
    saturating_drive(p.stage_gains[c], p.tap_weights[c], x.data(), x.data(), frames);
    for (int32_t k = 0; k < frames; ++k) {
        float w = truncate_24(x[size_t(k)] * p.drive_level[c]);
        w = run_biquad(tone_3, s.tone_3, run_biquad(tone_2, s.tone_2, run_biquad(tone_1, s.tone_1, w)));
        // The dry part is the raw input, before input_gain. in[k] is read before out[k] is
        // written, so both may be the same buffer.
        out[k] = truncate_24(p.dry[c] * in[k] + p.wet[c] * w);
    }
}

}  // namespace smu2000::native_fx
