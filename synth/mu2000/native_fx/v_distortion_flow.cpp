/*
 * Turns one effect record plus the ROM parameter tables into amplifier settings, then runs audio
 * through the modelled signal path. Conversion loads the whole record first and then, for variants
 * 9 and 10, replaces most fields with values looked up from the parameters. Processing mixes the
 * input to mono, passes it through filter, drive, shaper, tone and cabinet stages, then blends it
 * with the untouched stereo input and feeds the delay. Filter histories, the drive's state and the
 * shaper's held sample carry over between calls, so consecutive blocks join without a seam until
 * reset clears them.
 */
#include "synth/mu2000/native_fx/v_distortion_flow.hpp"

#include <utility>

#include "synth/mu2000/native_fx/converter_steps.hpp"
#include "synth/mu2000/native_fx/effect_type_record.hpp"
#include "synth/mu2000/native_fx/number_model.hpp"

namespace smu2000::native_fx {
namespace {

constexpr uint32_t clean_drive_words = 1639902;
constexpr uint32_t crunch_drive_words = 1640104;
constexpr uint32_t lead_drive_words = 1640306;
constexpr uint32_t clean_post_words = 1640508;
constexpr uint32_t crunch_post_words = 1640522;
constexpr uint32_t lead_post_pairs = 1640536;
constexpr uint32_t level_words = 1640556;
constexpr uint32_t input_rows = 1640758;
constexpr uint32_t cabinet_rows = 1640808;
constexpr uint32_t tone_rows = 1640862;
constexpr uint32_t tone_biquad_words = 1640960;
constexpr uint32_t tone_filter_words = 1642220;

using record_values = std::array<float, 96>;
using record_words = std::array<uint32_t, 32>;

// The arguments give the record positions of b0, b1 and a1 because the record doesn't keep one
// order: the input filters store a1 first, the delay's feedback filter stores b0 first. One scale
// applies to all three values. A scale of 2 here pairs with the argument 1 given to
// scaled_first_order for the same filter, and 4 pairs with 2.
first_order_stage stage_of(const record_values& q, size_t b0, size_t b1, size_t a1, float scale) {
    return {q[b0] * scale, q[b1] * scale, q[a1] * scale};
}

biquad_section section_of(const record_values& q, std::array<size_t, 5> at, float scale) {
    return {q[at[0]] * scale, q[at[1]] * scale, q[at[2]] * scale, q[at[3]] * scale, q[at[4]] * scale};
}

// Addresses wrap at 16 bits, so the result lies between 0 and 65535 and is never negative: 0x0010
// minus 0xFFF0 gives 32.
int32_t address_difference(uint32_t a, uint32_t b) {
    return static_cast<int32_t>((a - b) & 0xFFFF);
}

void map_v_distortion_record(v_distortion_params& p, const record_values& q, const record_words& w) {
    p.input_mix = {q[1], q[2]};
    p.input_filter_1 = stage_of(q, 5, 4, 3, 2);
    p.input_biquad = section_of(q, {8, 7, 6, 9, 10}, 4);
    p.input_filter_2 = stage_of(q, 13, 12, 11, 2);
    p.amp = {q[16] * 16, q[19], q[54], q[58], q[62] * 16};
    p.shaper_gain = q[65], p.shaper_linear = q[73] * 2, p.shaper_cubic = q[75] * 2;
    p.post_gain = q[20];
    // This section can't go through section_of because its coefficients alternate between scales 1
    // and 2; tone() applies the same pattern to the ROM words.
    p.tone_biquad_1 = {q[23], q[22] * 2, q[24], q[21] * 2, q[25]};
    p.tone_biquad_2 = section_of(q, {28, 27, 26, 29, 30}, 4);
    p.tone_filter_1 = stage_of(q, 33, 32, 31, 2);
    p.tone_filter_2 = stage_of(q, 36, 35, 34, 4);
    p.tone_filter_3 = {q[39] * 16, q[38] * 16, q[40]};
    p.cabinet_filter_1 = stage_of(q, 43, 42, 41, 4);
    p.cabinet_biquad = section_of(q, {46, 45, 44, 47, 48}, 4);
    p.cabinet_filter_2 = stage_of(q, 51, 50, 49, 4);
    p.output_level = q[57] * 2;
    p.output_mix = {q[61] * 4, q[64] * 4, q[60] * 4};
    feedback_delay_settings& d = p.delay;
    // The three delays are distances from the one reference address in w[28], so only differences
    // between record addresses matter.
    d.feedback_delay = address_difference(w[0], w[28]);
    d.left_delay = address_difference(w[3], w[28]);
    d.right_delay = address_difference(w[1], w[28]);
    d.feedback_filter = stage_of(q, 76, 77, 78, 2);
    d.feedback = q[81];
    d.send_left = q[79] * 2, d.send_right = q[80] * 2;
    d.tap_level_left = q[82], d.tap_level_right = q[85];
    d.tap_gain_left = q[88] * 4, d.tap_gain_right = q[90] * 4;
    d.dry_left = q[87] * 4, d.dry_right = q[89] * 4;
}

// Overwrites parts of an already loaded p, so the record has to be mapped before any of these
// methods run. The methods set separate fields. The shaper gains and the delay's send, tap and dry
// levels are set by none of them and keep their record values.
struct v_distortion_converter {
    const effect_block_context& context;
    v_distortion_params& p;

    const program_rom& rom() const { return context.rom; }
    uint16_t param(size_t n) const { return context.param[n]; }
    int32_t word(int64_t at) const { return rom().s16(at); }

    // The drive words of amp types 0 to 4: the first-stage gain b, the post-gain factor c and the stage level d.
    void drive() {
        const int64_t a = param(0);
        const uint16_t t = param(1);
        int32_t b = 0, c = 0, d = 0;
        // The post tables hold seven words for types 0, 1 and 4, hence the fixed 4096 once a
        // exceeds 6. Types 2 and 3 use five pairs with d stored before c: for a = 3, d is at byte
        // 12 and c at byte 14. A type above 4 leaves b, c and d at 0, which mutes the drive path.
        if (t == 0) {
            b = word(clean_drive_words + 2 * a);
            c = a > 6 ? 4096 : word(clean_post_words + 2 * a);
            d = 1024;
        } else if (t == 1 || t == 4) {
            b = word(crunch_drive_words + 2 * a);
            c = a > 6 ? 4096 : word(crunch_post_words + 2 * a);
            d = a != 0 ? 4096 : 2048;
        } else if (t == 2 || t == 3) {
            b = word(lead_drive_words + 2 * a);
            c = a <= 4 ? word(lead_post_pairs + 2 + 4 * a) : 4096;
            d = a <= 4 ? word(lead_post_pairs + 4 * a) : 16384;
        }
        // A word of 2048 becomes 1.0 in this scale, so the d values 1024, 4096 and 16384 give
        // stage levels of 0.5, 2 and 8.
        p.amp.gain = static_cast<float>(b) * 16.0f / 32768.0f;
        p.amp.level = static_cast<float>(d) * 16.0f / 32768.0f;
        const int32_t w = word(level_words + 2 * int64_t{param(4)});
        // Adding 16384 rounds the product to the nearest word before the shift. Two signed 16-bit
        // words multiply to at most 2^30, so the sum stays within 32 bits. With c = 4096 and w =
        // 32767 the result is 4096.
        const uint32_t rounded = static_cast<uint32_t>(c * w + 16384) >> 15;
        p.post_gain = q15_scaled(static_cast<int32_t>(rounded), 1.0f);
    }

    uint8_t byte(int64_t at) const { return rom().u8(at); }

    void amp() {
        const uint16_t t = param(1);
        const int32_t a = param(0);
        if (t == 0) {
            p.amp.blend = 0.0f, p.amp.bias = 0.0f, p.amp.dc_coefficient = 1.0f / 32768.0f;
        } else if (t == 1) {
            p.amp.blend = 0.25f, p.amp.bias = 0.0f, p.amp.dc_coefficient = 0.00390625f;
        } else if (t == 2 || t == 3) {
            p.amp.blend = 0.125f, p.amp.bias = 0.0f, p.amp.dc_coefficient = 0.00390625f;
        } else {
            p.amp.blend = 0.999969482421875f, p.amp.bias = 0.1015625f, p.amp.dc_coefficient = 0.00390625f;
        }
        // Each type owns ten bytes: three for a first-order filter, four for a biquad and three
        // for the second first-order filter. The cabinet rows below have the same layout.
        const int64_t r = input_rows + 10 * int64_t{t};
        p.input_filter_1 = scaled_first_order(rom(), byte(r), 1, byte(r + 1), byte(r + 2));
        p.input_biquad = scaled_biquad(rom(), byte(r + 3), 2, byte(r + 4), byte(r + 5), byte(r + 6));
        p.input_filter_2 = scaled_first_order(rom(), byte(r + 7), 1, byte(r + 8), byte(r + 9));
        const int64_t s = cabinet_rows + 10 * int64_t{t};
        p.cabinet_filter_1 = scaled_first_order(rom(), byte(s), 2, byte(s + 1), byte(s + 2));
        // Type 1 ignores its table byte and lets the drive parameter raise the value in steps of
        // eight: a = 40 gives 69, a = 56 gives 71, and from 57 on it stays at 72. Type 4 does the
        // same for gain_2 in steps of sixteen, ending at 68.
        const int32_t gain = t == 1 ? (a < 57 ? (a >> 3) + 64 : 72) : byte(s + 5);
        p.cabinet_biquad = scaled_biquad(rom(), byte(s + 3), 2, byte(s + 4), gain, byte(s + 6));
        const int32_t gain_2 = t == 4 ? (a < 49 ? (a >> 4) + 64 : 68) : byte(s + 9);
        p.cabinet_filter_2 = scaled_first_order(rom(), byte(s + 7), 2, byte(s + 8), gain_2);
        p.input_mix = {0.999969482421875f, 0.999969482421875f};
        p.output_level = 1.0f;
    }

    // Tone rows past the image's end read as 0 through the checked reader.
    void tone() {
        const int64_t a = param(2);
        const int64_t u = tone_rows + 17 * a;
        p.tone_biquad_2 = scaled_biquad(rom(), byte(u), 2, byte(u + 1), byte(u + 2), byte(u + 3));
        p.tone_filter_1 = scaled_first_order(rom(), byte(u + 4), 1, byte(u + 5), byte(u + 6));
        p.tone_filter_2 = scaled_first_order(rom(), byte(u + 7), 2, byte(u + 8), byte(u + 9));
        // Each value of param(2) owns 21 consecutive rows, one for each step of param(3), and both
        // tables below share this row number. For 2 and 5 the row is 47, which is byte 470 of the
        // biquad table and byte 282 of the filter table.
        const int64_t r = 21 * a + param(3);
        const int64_t t1 = tone_biquad_words + 10 * r;
        p.tone_biquad_1 = {q15_scaled(word(t1), 1.0f), q15_scaled(word(t1 + 2), 2.0f), q15_scaled(word(t1 + 4), 1.0f),
                           q15_scaled(word(t1 + 6), 2.0f), q15_scaled(word(t1 + 8), 1.0f)};
        const int64_t t3 = tone_filter_words + 6 * r;
        p.tone_filter_3 = {q15_scaled(word(t3), 16.0f), q15_scaled(word(t3 + 2), 16.0f),
                           q15_scaled(word(t3 + 4), 1.0f)};
    }

    void balance() {
        const mix_gains gains = dry_wet_gains(context, param(9));
        // A gain word of 8192 is unity here, since 8192 * 4 / 32768 is 1. Both channels share the
        // dry gain.
        const float dry = 4.0f * gains.dry / 32768.0f;
        p.output_mix = {dry, dry, 4.0f * gains.wet / 32768.0f};
    }

    void delay_times() {
        auto samples = [](uint16_t v) { return static_cast<int32_t>(samples_from_tenths(v) & 0xFFFF); };
        p.delay.left_delay = samples(param(5));
        p.delay.right_delay = samples(param(6));
        p.delay.feedback_delay = samples(param(7));
        // The parameter is centred on 64, which gives 0; lower values give negative feedback, down
        // to the word -32000 at 0.
        p.delay.feedback = q15_scaled(int32_t{param(8)} * 500 - 32000, 1.0f);
        p.delay.tap_gain_left = p.delay.tap_gain_right =
            q15_scaled(saturating_low_16(double{output_level_float(rom(), param(10))} * 8192.0), 4.0f);
    }
};

}  // namespace

void v_distortion_flow::convert(const effect_block_context& context, v_distortion_params& params,
                                effect_type_words& words) {
    read_type_record_words(context, words);
    load_type_table(context, params, map_v_distortion_record);
    // Other variants run on the record values alone. Variant 9 also keeps the record's delay
    // times, feedback and tap gains, since only variant 10 reaches delay_times().
    if (context.variant != 9 && context.variant != 10) return;
    v_distortion_converter converter{context, params};
    converter.drive();
    converter.amp();
    converter.tone();
    converter.balance();
    params.delay.feedback_filter = scaled_first_order(context.rom, filter_type::first_order_low_pass, 1, 60, 64);
    if (context.variant == 10) converter.delay_times();
}

// Clears the signal history only; params_ stays, so processing can go on without another
// take_params.
void v_distortion_flow::reset() {
    input_filter_1_ = input_filter_2_ = tone_filter_1_ = tone_filter_2_ = tone_filter_3_ = {};
    cabinet_filter_1_ = cabinet_filter_2_ = {};
    input_biquad_ = tone_biquad_1_ = tone_biquad_2_ = cabinet_biquad_ = {};
    dc_state_ = shaper_hold_ = 0.0f;
    delay_.reset();
}

void v_distortion_flow::process(const float* in_left, const float* in_right, const effect_lfo_set&, shared_memory_view,
                                float* out_left, float* out_right, int32_t frames) {
    const v_distortion_params& p = params_;
    // Each stage runs over the whole call before the next, so that the samples of one stage overlap.
    std::array<float, max_block_frames> xl{}, xr{}, s{};
    // xl and xr keep the unfiltered input for the dry part of the final mix. These buffers hold
    // max_block_frames samples, so frames must not exceed that.
    for (int32_t i = 0; i < frames; ++i) {
        const auto k = size_t(i);
        xl[k] = in_left[i];
        xr[k] = in_right[i];
        float x = truncate_24(xl[k] * p.input_mix[0] + xr[k] * p.input_mix[1]);
        x = run_first_order(p.input_filter_1, input_filter_1_, x);
        s[k] = run_first_order(p.input_filter_2, input_filter_2_, run_biquad(p.input_biquad, input_biquad_, x));
    }
    asymmetric_drive_stage(p.amp, dc_state_, s.data(), s.data(), frames);
    for (int32_t i = 0; i < frames; ++i) {
        const auto k = size_t(i);
        const float v = truncate_24(s[k] * p.shaper_gain);
        const float shaped = truncate_24(v * p.shaper_linear + p.shaper_cubic * v * v * v);
        // The exchange hands out the previous frame's shaped sample and stores the new one, which
        // delays the drive path by one frame, across block borders too. With linear 1.5 and cubic
        // -0.5, an input of 0.5 is shaped to 0.6875 and comes out one frame later.
        s[k] = std::exchange(shaper_hold_, shaped) * p.post_gain;
    }
    for (int32_t i = 0; i < frames; ++i) {
        const auto k = size_t(i);
        float x = run_biquad(p.tone_biquad_1, tone_biquad_1_, s[k]);
        x = run_biquad(p.tone_biquad_2, tone_biquad_2_, x);
        x = run_first_order(p.tone_filter_1, tone_filter_1_, x);
        x = run_first_order(p.tone_filter_2, tone_filter_2_, x);
        s[k] = run_first_order(p.tone_filter_3, tone_filter_3_, x);
    }
    for (int32_t i = 0; i < frames; ++i) {
        const auto k = size_t(i);
        float x = run_first_order(p.cabinet_filter_1, cabinet_filter_1_, s[k]);
        x = run_biquad(p.cabinet_biquad, cabinet_biquad_, x);
        x = run_first_order(p.cabinet_filter_2, cabinet_filter_2_, x);
        const float d = truncate_24(x * p.output_level);
        // s and xr now become the left and right delay inputs. The mono drive signal enters both
        // at the same level, and xr[k] is read for its dry part before it is overwritten.
        s[k] = truncate_24(xl[k] * p.output_mix[0] + d * p.output_mix[2]);
        xr[k] = truncate_24(xr[k] * p.output_mix[1] + d * p.output_mix[2]);
    }
    feedback_delay_stage(delay_, p.delay, s.data(), xr.data(), out_left, out_right, frames);
}

}  // namespace smu2000::native_fx
