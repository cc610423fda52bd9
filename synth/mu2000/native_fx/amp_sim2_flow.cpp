/*
 * Turns an effect's ROM record and parameters into the gains and filters of an amplifier
 * simulation, and runs audio through them. convert first maps the type record; for variant 50 it
 * then replaces every field with values worked out from the parameters and ROM tables. process
 * mixes the inputs to mono and runs two input filters, the drive, the sine curve, the tone filter
 * and three cabinet filters before adding the dry signal. Filter histories, the drive's DC state
 * and one held drive sample carry over between calls until reset clears them.
 */
#include "synth/mu2000/native_fx/amp_sim2_flow.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "synth/mu2000/native_fx/asymmetric_drive_stage.hpp"
#include "synth/mu2000/native_fx/converter_steps.hpp"
#include "synth/mu2000/native_fx/effect_type_record.hpp"
#include "synth/mu2000/native_fx/number_model.hpp"

namespace smu2000::native_fx {
namespace {

constexpr int32_t amp_sim2_variant = 50;
constexpr uint32_t shaper_words = 1643240;
constexpr int32_t shaper_upload_entries = 4097;
constexpr uint32_t drive_words = 1640104;
constexpr uint32_t post_words = 1640522;
constexpr uint32_t level_words = 1640556;
constexpr uint32_t amp_rows = 1633352;
constexpr uint32_t amp_row_size = 18;

using record_values = std::array<float, 96>;

// The three indices pick b0, b1 and a1 from the record, and one scale applies to them all,
// feedback included.
first_order_stage stage_of(const record_values& q, size_t b0, size_t b1, size_t a1, float scale) {
    return {q[b0] * scale, q[b1] * scale, q[a1] * scale};
}

biquad_section section_of(const record_values& q, std::array<size_t, 5> at, float scale) {
    return {q[at[0]] * scale, q[at[1]] * scale, q[at[2]] * scale, q[at[3]] * scale, q[at[4]] * scale};
}

void map_amp_sim2_record(amp_sim2_params& p, const record_values& q) {
    p.input_mix = {q[1], q[2]};
    p.input_filter_1 = stage_of(q, 7, 3, 5, 4);
    p.input_filter_2 = stage_of(q, 10, 8, 9, 2);
    p.amp = {q[13] * 16, q[39], q[43], q[47] * 16};
    p.shaper_gain = q[17];
    p.tone_filter = stage_of(q, 20, 18, 19, 4);
    p.cabinet_1 = section_of(q, {25, 21, 22, 23, 24}, 2);
    p.cabinet_2 = section_of(q, {30, 26, 27, 28, 29}, 4);
    p.cabinet_3 = section_of(q, {35, 31, 32, 33, 34}, 16);
    p.output_level = q[42] * 16;
    p.output_mix = {q[45] * 4, q[37] * 4, q[38] * 4};
}

void upload_shaper(const effect_block_context& context, effect_type_words& words) {
    const int32_t base = coefficient_base_for(context.selector, context.block_class);
    for (int32_t i = 0; i < shaper_upload_entries; ++i) {
        const int16_t w = context.rom.s16(shaper_words + 2 * int64_t{i});
        // The signed word goes into the upper 16 bits of the entry; the unsigned casts keep the
        // shift well defined for negative words.
        upload_entry(words, base, i, static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(w)) << 16));
    }
}

void set_amp_sim2_drive(const effect_block_context& context, amp_sim2_params& p) {
    const program_rom& rom = context.rom;
    const auto& param = context.param;
    const int64_t d = param[0];
    // Rescales 0 to 127 onto table rows 0 to 100, rounding down: 64 gives 50.
    const int64_t a = d * 100 / 127;
    p.amp.gain = static_cast<float>(rom.s16(drive_words + 2 * a)) * 16.0f / 32768.0f;
    p.amp.level = d == 0 ? 1.0f : 2.0f;
    // Only drives 0 to 6 read the table; above that the factor is fixed at 8192. With it, a level
    // word of 32767 gives 128 after the rounding shift, a shaper gain of 0.00390625.
    const int64_t c = d > 6 ? 8192 : 2 * int64_t{rom.s16(post_words + 2 * d)};
    const int64_t w = rom.s16(level_words + 2 * (int64_t{param[3]} * 100 / 127));
    // The doubled word times a 16-bit word needs more than 32 bits at the extremes.
    p.shaper_gain = static_cast<float>((c * w + 32768) >> 21) / 32768.0f;
}

void set_amp_sim2_filters(const effect_block_context& context, amp_sim2_params& p) {
    const program_rom& rom = context.rom;
    const uint16_t t = context.param[1];
    std::array<uint8_t, amp_row_size> r{};
    // Parameter 1 selects an 18-byte row, whose bytes supply the arguments for the two input
    // filters and the three cabinet filters.
    for (size_t i = 0; i < r.size(); ++i) r[i] = rom.u8(amp_rows + amp_row_size * int64_t{t} + int64_t(i));
    // The first input filter is designed as a biquad, but its stage is first order, so only b0, b1
    // and a1 are kept.
    const biquad_section first = scaled_biquad(rom, r[0], 2, r[2], r[1], 0);
    p.input_filter_1 = {first.b0, first.b1, first.a1};
    p.input_filter_2 = scaled_first_order(rom, r[3], 1, r[5], r[4]);
    p.cabinet_1 = scaled_biquad(rom, r[6], 1, r[8], r[7], r[9]);
    p.cabinet_2 = scaled_biquad(rom, r[10], 2, r[12], r[11], r[13]);
    p.cabinet_3 = scaled_biquad(rom, r[14], 4, r[16], r[15], r[17]);
    // Rows 1 and 6 have their own tone gain; the others use 64.
    const int32_t tone_gain = t == 1 ? 56 : t == 6 ? 67 : 64;
    p.tone_filter = scaled_first_order(rom, filter_type::first_order_low_pass, 2, context.param[2], tone_gain);
}

void convert_amp_sim2(const effect_block_context& context, amp_sim2_params& p, effect_type_words& words) {
    upload_shaper(context, words);
    p.input_mix = {0.5f, 0.5f};
    p.amp.dc_coefficient = 0.00390625f;
    p.amp.blend = 0.25f;
    set_amp_sim2_drive(context, p);
    set_amp_sim2_filters(context, p);
    p.output_level = system_return(context) ? 8.0f : 5.66357421875f;
    const mix_gains gains = dry_wet_gains(context, context.param[9]);
    const float dry = 4.0f * gains.dry / 32768.0f;
    p.output_mix = {4.0f * gains.wet / 32768.0f, dry, dry};
}

}  // namespace

// A quarter period of the sine on each side of 0, on the delay memory's 12 significant bits.
amp_sim2_flow::amp_sim2_flow() {
    // Entry 0 is -1, entry 2048 is 0 and entry 4096 is 1. The last entry repeats entry 4096, so
    // that interpolation at the top index can still read k + 1.
    for (size_t i = 0; i + 1 < sine_entries; ++i) {
        const double x = (double(i) - 2048.0) / 2048.0 * std::numbers::pi / 2;
        sine_table_[i] = round_delay_word(static_cast<float>(std::sin(x)));
    }
    sine_table_[sine_entries - 1] = sine_table_[sine_entries - 2];
}

void amp_sim2_flow::convert(const effect_block_context& context, amp_sim2_params& params, effect_type_words& words) {
    read_type_record_words(context, words);
    // This must come before the variant step, which overwrites the record's values; other variants
    // keep them.
    map_amp_sim2_record(params, read_type_table(context).value);
    if (context.variant == amp_sim2_variant) convert_amp_sim2(context, params, words);
}

void amp_sim2_flow::reset() {
    input_filter_1_ = input_filter_2_ = tone_filter_ = {};
    cabinet_1_ = cabinet_2_ = cabinet_3_ = {};
    dc_state_ = drive_hold_ = 0.0f;
}

// The drive output lies in [-1, 1), so u stays inside the table; the clamp only guards the guard entry.
float amp_sim2_flow::shape(float x) const {
    // Maps -1 to 0 and 0 to 2048; the fraction left after the floor weights the step to the next
    // entry. For x = 0.25, u is 2560, exactly on an entry.
    const float u = x * 2048.0f + 2048.0f;
    const float whole = std::clamp(std::floor(u), 0.0f, 4096.0f);
    const auto k = static_cast<size_t>(whole);
    const float y = sine_table_[k] + (sine_table_[k + 1] - sine_table_[k]) * (u - whole);
    return truncate_24(truncate_24(y) * params_.shaper_gain);
}

// frames must not exceed max_block_frames, the size of the local arrays.
void amp_sim2_flow::process(const float* in_left, const float* in_right, const effect_lfo_set&, shared_memory_view,
                            float* out_left, float* out_right, int32_t frames) {
    const amp_sim2_params& p = params_;
    // Each stage runs over the whole call before the next, so that the samples of one stage overlap.
    std::array<float, max_block_frames> xl{}, xr{}, s{};
    for (int32_t i = 0; i < frames; ++i) {
        const auto k = size_t(i);
        // The inputs are copied before any output is written, so the dry signal stays intact even
        // if the output arrays are the input arrays.
        xl[k] = in_left[i];
        xr[k] = in_right[i];
        const float x = truncate_24(xl[k] * p.input_mix[0] + xr[k] * p.input_mix[1]);
        s[k] =
            run_first_order(p.input_filter_2, input_filter_2_, run_first_order(p.input_filter_1, input_filter_1_, x));
    }
    const asymmetric_drive_settings drive{p.amp.gain, 0.0f, p.amp.dc_coefficient, p.amp.blend, p.amp.level};
    asymmetric_drive_stage(drive, dc_state_, s.data(), s.data(), frames);
    // The curve gets the drive output one sample late: each step shapes the held sample and stores
    // the current one, so a call's first sample comes from the end of the previous call. The dry
    // path has no such delay.
    for (int32_t i = 0; i < frames; ++i) s[size_t(i)] = shape(std::exchange(drive_hold_, s[size_t(i)]));
    for (int32_t i = 0; i < frames; ++i) {
        const auto k = size_t(i);
        float x = run_first_order(p.tone_filter, tone_filter_, s[k]);
        x = run_biquad(p.cabinet_3, cabinet_3_,
                       run_biquad(p.cabinet_2, cabinet_2_, run_biquad(p.cabinet_1, cabinet_1_, x)));
        const float g = truncate_24(p.output_level * x);
        // Both sides get the same mono wet signal, while each keeps its own dry input.
        out_left[i] = truncate_24(p.output_mix[1] * xl[k] + p.output_mix[0] * g);
        out_right[i] = truncate_24(p.output_mix[2] * xr[k] + g * p.output_mix[0]);
    }
}

}  // namespace smu2000::native_fx
