/*
 * Turns a ROM type record plus the effect's parameters into distortion settings, and runs those
 * settings over blocks of audio. convert() first fills the whole parameter struct from the
 * record's floats, then a routine chosen by the variant number overwrites the fields that depend
 * on user parameters. process() works from the stored copy of that struct and from the filter
 * histories, envelope and hold samples that carry over between calls. In it, one envelope taken
 * from both paths controls their shaping, but only the drive path passes through the ladder and
 * the tone filters.
 */
#include "synth/mu2000/native_fx/distortion_flow.hpp"

#include <cmath>
#include <utility>

#include "synth/mu2000/native_fx/converter_steps.hpp"
#include "synth/mu2000/native_fx/effect_type_record.hpp"
#include "synth/mu2000/native_fx/number_model.hpp"
#include "synth/mu2000/native_fx/saturating_drive.hpp"

namespace smu2000::native_fx {
namespace {

// These four are byte offsets into the program ROM. The tables hold 16-bit words, so the readers
// below multiply an index by 2, and a slope row of eight words spans 16 bytes.
constexpr uint32_t threshold_steps = 1633624;
constexpr uint32_t smoothing_words = 1633636;
constexpr uint32_t release_words = 1633676;
constexpr uint32_t slope_rows = 1633496;

using record_values = std::array<float, 96>;

// The index list follows the field order of biquad_section, not the order in the record. One scale
// multiplies all five coefficients.
biquad_section section_of(const record_values& r, std::array<int32_t, 5> at, float scale) {
    return {r[size_t(at[0])] * scale, r[size_t(at[1])] * scale, r[size_t(at[2])] * scale, r[size_t(at[3])] * scale,
            r[size_t(at[4])] * scale};
}

// Sets every audio parameter except swap_outputs and leaves that at its existing value. A variant
// routine may replace some of these fields afterwards; the ones it does not touch keep the values
// given here.
void map_distortion_record(distortion_params& p, const record_values& r) {
    p.drive_mix_right = 2 * r[8], p.drive_mix_left = 2 * r[9], p.side_mix_left = 2 * r[1];
    p.drive_eq = section_of(r, {15, 11, 12, 13, 14}, 2);
    p.side_eq = section_of(r, {6, 2, 3, 4, 5}, 2);
    p.drive_gain = 2 * r[18], p.side_gain = 2 * r[17];
    p.detect_weight_drive = 16 * r[21], p.detect_weight_side = 16 * r[20];
    p.peak_decay = r[22], p.env_feedback = r[30], p.env_input = r[32], p.env_gain = r[44];
    for (size_t k = 0; k < 8; ++k) p.curve.curve_offsets[k] = r[77 + k];
    // The record's slope order differs from the curve's: entries 88, 86 and 87 go to segments 1, 2
    // and 3. The factors are the same as in slopes_from_row(), so keep the two lists in step.
    p.curve.curve_slopes = {128 * r[85], 16 * r[88], 64 * r[86], 32 * r[87], 8 * r[89], 4 * r[90], r[91], r[92]};
    p.curve.curve_base = r[93], p.curve.smooth_b0 = r[24], p.curve.smooth_b1 = r[25], p.curve.smooth_a1 = r[26];
    p.drive_shape = {16 * r[61], 16 * r[62], 16 * r[63]};
    p.side_shape = {16 * r[71], 16 * r[72], 16 * r[73]};
    p.drive_filter = {2 * r[66], 2 * r[64], 2 * r[65]};
    p.side_filter = {2 * r[76], 2 * r[74], 2 * r[75]};
    const std::array<size_t, 8> stages = {0, 7, 10, 16, 19, 23, 27, 34};
    for (size_t k = 0; k < 8; ++k) p.stage_gains[k] = 16 * r[stages[k]];
    for (size_t k = 0; k < 5; ++k) p.tap_weights[k] = r[36 + k];
    p.drive_level = r[43];
    p.tone_1 = section_of(r, {49, 45, 46, 47, 48}, 2);
    p.tone_2 = section_of(r, {54, 50, 51, 52, 53}, 2);
    p.tone_3 = section_of(r, {59, 55, 56, 57, 58}, 16);
    p.wet_a = 4 * r[67], p.wet_b = 4 * r[68], p.side_level = 4 * r[69];
    // Copied without a factor because process() multiplies both dry gains by 4.
    p.dry_a = r[94], p.dry_b = r[95];
}

// The converter's view of one block: its parameters and the ROM tables the routines read.
struct distortion_converter {
    const effect_block_context& context;
    distortion_params& p;

    const program_rom& rom() const { return context.rom; }
    // Parameter numbers start at 1, so param(1) reads element 0. Passing 0 would turn into a huge
    // index.
    uint16_t param(int n) const { return context.param[size_t(n - 1)]; }
    // Chooses between two levels wherever a routine tests it: the value without the flag is about
    // 0.707 times the value with it, as in 3.53515625 against 5.0.
    bool flag() const { return system_return(context); }

    void smoothing_a(uint16_t v) {
        p.curve.smooth_b0 = p.curve.smooth_b1 = q15_scaled(-32 * int32_t{v}, 1.0f);
        p.curve.smooth_a1 = q15_scaled(v, 1.0f);
    }
    // The two feed-forward words each get half of what the feedback word leaves of 32768, which
    // gives the filter unity gain for a steady input. With v = 28672 they are 2048 each, and 2048
    // + 2048 + 28672 = 32768.
    void smoothing_b(uint16_t v) {
        p.curve.smooth_b0 = p.curve.smooth_b1 = q15_scaled((32768 - int32_t{static_cast<int16_t>(v)}) >> 1, 1.0f);
        p.curve.smooth_a1 = q15_scaled(v, 1.0f);
    }
    uint16_t smoothing_word(int64_t i) const { return rom().u16(smoothing_words + 2 * i); }
    uint16_t release_word(int64_t i) const { return rom().u16(release_words + 2 * i); }
    // The word sets both the peak's decay and the envelope's feedback. The input weight is its
    // complement, so the two envelope weights add up to one: w = 32000 leaves 768 for the input.
    void release(uint16_t w) {
        p.peak_decay = p.env_feedback = q15_scaled(w, 1.0f);
        p.env_input = q15_scaled(32768 - int32_t{w}, 1.0f);
    }
    // Threshold step k mod 6 halved k div 6 times.
    int32_t threshold_step(int64_t k) const {
        // k = 14 reads entry 2 and shifts it right by 2. k must not be negative, or the remainder
        // would point in front of the table; callers compare v with their base value first.
        return shift_word_right(rom().s16(threshold_steps + 2 * (k % 6)), k / 6);
    }
    // Below 80 the envelope passes at 32767/32768. From 80 up the gain follows the step table and
    // halves with every six steps, so v = 86 uses entry 0 shifted once.
    void rising_threshold(uint16_t v) {
        p.env_gain = v >= 80 ? static_cast<float>(threshold_step(v - 80)) / 32768.0f : 0.999969482421875f;
    }
    // The negative gain makes the curve's input fall as the signal gets louder, the reverse of
    // rising_threshold(). Below 56 it stays at -1.
    void falling_threshold(uint16_t v) { p.env_gain = v >= 56 ? q15_scaled(-threshold_step(v - 56), 1.0f) : -1.0f; }
    // Both outputs receive the drive path and their crossed dry input at equal gains, and the side
    // path is muted. The dry gain lacks the wet gain's factor of 4 because process() applies it.
    void balance(uint16_t v) {
        const mix_gains gains = dry_wet_gains(context, v);
        p.wet_a = p.wet_b = 4.0f * gains.wet / 32768.0f;
        p.dry_a = p.dry_b = gains.dry / 32768.0f;
        p.side_level = 0.0f;
    }
    // Sends the drive path to one output and the side path to the other at the same level: wet_b
    // is zero, so drive does not reach the side's output, and no dry signal is mixed in. A table
    // level of 1.0 becomes 16384 before it is limited to 16 bits.
    void level_from_rom(uint16_t v) {
        const int16_t level = saturating_low_16(double{output_level_float(rom(), v)} * 16384.0);
        p.wet_a = p.side_level = 4.0f * level_product(output_level_byte(context), level) / 32768.0f;
        p.wet_b = p.dry_a = p.dry_b = 0.0f;
    }
    // With the flag set the sample passes at unity whatever the dynamic gain is; otherwise the
    // linear part follows the gain at about 0.707. square_gain keeps its record value in both
    // cases.
    void drive_shape_by_flag() {
        p.drive_shape.linear_gain = flag() ? 0.0f : 0.70703125f;
        p.drive_shape.linear = flag() ? 1.0f : 0.0f;
    }
    // A row is eight signed words, so row 3 starts 48 bytes into the table. The factors follow the
    // curve's segment order.
    void slopes_from_row(uint16_t row) {
        const std::array<float, 8> scale = {128, 16, 64, 32, 8, 4, 1, 1};
        for (size_t k = 0; k < 8; ++k) {
            p.curve.curve_slopes[k] = q15_scaled(rom().s16(slope_rows + 16 * int64_t{row} + 2 * int64_t(k)), scale[k]);
        }
    }
    biquad_section biquad(int32_t t, int32_t s, int32_t f, int32_t g, int32_t q) const {
        return scaled_biquad(rom(), t, s, f, g, q);
    }
    first_order_stage first(int32_t t, int32_t s, int32_t f, int32_t g) const {
        return scaled_first_order(rom(), t, s, f, g);
    }
    // tone_3 takes 4 as its second argument where the other two sections take 1, here and in the
    // other routines. It is also the section with the larger factor in the record mapping.
    void tone_eq() {
        p.tone_3 = biquad(2, 4, param(2), param(3) & 0xFF, 0);
        p.tone_1 = biquad(4, 1, param(4), 64, 7);
        p.tone_2 = biquad(10, 1, param(7), param(8) & 0xFF, param(9) & 0xFF);
    }
    // Replaces all seven filters, so that no filter setting of the record remains in the variants
    // that start with this call.
    void flat_filters() {
        p.drive_eq = p.side_eq = biquad(1, 1, 0, 64, 0);
        p.drive_filter = p.side_filter = first(11, 1, 0, 64);
        p.tone_1 = p.tone_2 = biquad(11, 1, 0, 64, 0);
        p.tone_3 = biquad(11, 4, 0, 64, 0);
    }
    void drive(uint16_t pd, uint16_t pl, uint16_t pe) {
        set_drive(rom(), flag(), pd, pl, pe, {p.stage_gains, p.tap_weights, p.drive_level});
    }
    // The envelope of the amp variants: smoothing word 0, release word 11 and a falling gain of threshold step 5.
    void amp_envelope() {
        smoothing_a(smoothing_word(0));
        release(release_word(11));
        // Ten bytes into the table is word 5. The shift by 2 quarters it, the same step that
        // falling_threshold() picks for 73: 73 - 56 = 17, which is entry 5 with two halvings.
        p.env_gain = -static_cast<float>(rom().s16(threshold_steps + 10) >> 2) / 32768.0f;
    }

    // Two effect types share this routine and differ only in the settings of the drive path's
    // first two filters. The steps write separate fields, so their order does not matter.
    void variant_3() {
        const bool first_type = context.type_index == 1;
        amp_envelope();
        p.drive_eq = biquad(1, 1, first_type ? 0 : 8, 64, 0);
        p.drive_filter = first(0, 1, first_type ? 54 : 44, 64);
        tone_eq();
        drive_shape_by_flag();
        balance(param(10));
        drive(param(1), param(5), param(11));
    }
    void variant_4() {
        amp_envelope();
        // The row stores type, gain, frequency for each filter while the helpers take frequency
        // before gain, hence the crossed indices such as r[2], r[1]. Only the last group has a
        // fourth value, r[12], as its q.
        const auto r = read_amp_row(rom(), param(2));
        p.drive_eq = biquad(r[0], 1, r[2], r[1], 0);
        p.drive_filter = first(r[3], 1, r[5], r[4]);
        p.tone_2 = biquad(r[6], 1, r[8], r[7], 0);
        p.tone_3 = biquad(r[9], 4, r[11], r[10], r[12]);
        const uint16_t amp = param(2);
        p.tone_1 = biquad(4, 1, param(3), amp == 1 ? 56 : 64, amp == 1 || amp == 2 ? 15 : 7);
        drive_shape_by_flag();
        balance(param(10));
        drive(param(1), param(4), param(11));
    }
    // Envelope, curve and level come from parameters, while the ladder's gains stay as the record
    // set them. Equal detection weights let both paths drive the shared gain alike.
    void variant_5() {
        flat_filters();
        smoothing_b(smoothing_word(param(1)));
        release(release_word(param(2)));
        rising_threshold(param(3));
        slopes_from_row(param(4));
        p.swap_outputs = 1;
        level_from_rom(param(5));
        p.detect_weight_drive = p.detect_weight_side = flag() ? 5.0f : 3.53515625f;
    }
    // Uses the tone, balance and drive steps of variant 3, but takes smoothing, release, threshold
    // and slope row from parameters 12 to 15 instead of the fixed amp envelope.
    void variant_6() {
        p.drive_eq = biquad(1, 1, 0, 64, 0);
        p.drive_filter = first(0, 1, 54, 64);
        tone_eq();
        p.drive_shape.linear_gain = flag() ? 4.0f : 2.828125f;
        p.detect_weight_drive = flag() ? 10.0f : 7.07080078125f;
        balance(param(10));
        drive(param(1), param(5), param(11));
        smoothing_b(smoothing_word(param(12)));
        release(release_word(param(13)));
        rising_threshold(param(14));
        slopes_from_row(param(15));
    }
    void variant_7() {
        p.tone_1 = p.tone_2 = biquad(11, 1, 0, 64, 0);
        p.tone_3 = biquad(11, 4, 0, 64, 0);
        p.drive_eq = p.side_eq = biquad(5, 1, param(1), 64, 7);
        p.drive_filter = p.side_filter = first(1, 1, param(1), 64);
        // Parameter 127 gives 258 * 127 = 32766, just under the full factor of 2.
        p.drive_gain = p.side_gain = q15_scaled(258 * int32_t{param(2)}, 2.0f);
        // Parameter 127 gives 129 * 127 = 16383, close to the 16384 that stands for 1.0 in
        // level_from_rom().
        const auto v = static_cast<int16_t>(static_cast<uint16_t>(129 * int32_t{param(3)}));
        p.wet_a = p.side_level = 4.0f * level_product(output_level_byte(context), v) / 32768.0f;
        p.swap_outputs = 1;
        p.detect_weight_drive = p.detect_weight_side = flag() ? 1.0f : 0.70703125f;
    }
    // Like variant 5 in its filters and outputs, but with a negative envelope gain, and with curve
    // slopes and detection weights left to the record.
    void variant_8() {
        flat_filters();
        smoothing_a(smoothing_word(param(1)));
        release(release_word(param(2)));
        falling_threshold(param(3));
        p.swap_outputs = 1;
        level_from_rom(param(4));
    }
};

using variant_routine = void (distortion_converter::*)();
constexpr int32_t first_variant = 3;
// Indexed by the variant number minus first_variant, so the order of the entries must follow the
// variant numbers without gaps.
constexpr std::array<variant_routine, 6> variant_routines = {
    &distortion_converter::variant_3, &distortion_converter::variant_4, &distortion_converter::variant_5,
    &distortion_converter::variant_6, &distortion_converter::variant_7, &distortion_converter::variant_8,
};

// With g = 0 only the x * linear term remains. The grouping of the products and sums fixes how the
// float result rounds, so rearranging it can change the output.
float shaped(const path_shape& s, float g, float x) {
    const float gx = g * x;
    return truncate_24(gx * s.square_gain * x + (s.linear_gain * gx + x * s.linear));
}

}  // namespace

void distortion_flow::convert(const effect_block_context& context, distortion_params& params,
                              effect_type_words& words) {
    read_type_record_words(context, words);
    // The record has to be loaded before a variant routine runs, because the load would overwrite
    // the routine's results.
    load_type_table(context, params, [](distortion_params& p, const record_values& values, const auto&) {
        map_distortion_record(p, values);
    });
    const int64_t routine = int64_t{context.variant} - first_variant;
    // Variants outside 3 to 8 keep the parameters exactly as the record gives them.
    if (routine < 0 || routine >= int64_t(variant_routines.size())) return;
    distortion_converter converter{context, params};
    (converter.*variant_routines[size_t(routine)])();
}

// Clears the signal history only; params_ stays in force.
void distortion_flow::reset() {
    drive_eq_state_ = side_eq_state_ = tone_1_state_ = tone_2_state_ = tone_3_state_ = {};
    drive_filter_state_ = side_filter_state_ = {};
    curve_state_ = {};
    peak_ = envelope_ = 0.0f;
    drive_hold_ = side_hold_ = left_hold_ = right_hold_ = 0.0f;
}

inline float distortion_flow::follow(float e) {
    const distortion_params& p = params_;
    peak_ = truncate_24(std::max(peak_ * p.peak_decay, e));
    envelope_ = truncate_24(std::max(p.env_input * peak_ + p.env_feedback * envelope_, e));
    return truncate_24(p.env_gain * envelope_);
}

// frames must not exceed max_block_frames, the size of the scratch arrays. All input is read
// before the last loop writes any output.
void distortion_flow::process(const float* in_left, const float* in_right, const effect_lfo_set&, shared_memory_view,
                              float* out_left, float* out_right, int32_t frames) {
    const distortion_params& p = params_;
    // Each stage runs over the whole call before the next, so that the samples of one stage overlap.
    std::array<float, max_block_frames> drive{}, side{}, left{}, right{}, control{};
    for (int32_t k = 0; k < frames; ++k) {
        const float d = truncate_24(p.drive_mix_right * in_right[k] + p.drive_mix_left * in_left[k]);
        const float s = truncate_24(p.side_mix_left * in_left[k]);
        drive[size_t(k)] = truncate_24(run_biquad(p.drive_eq, drive_eq_state_, d) * p.drive_gain);
        side[size_t(k)] = truncate_24(run_biquad(p.side_eq, side_eq_state_, s) * p.side_gain);
    }
    for (int32_t k = 0; k < frames; ++k) {
        // The weighted paths are added with their signs before the absolute value, so opposite
        // signals can cancel in the detector.
        const float e = std::min(
            std::fabs(drive[size_t(k)] * p.detect_weight_drive + side[size_t(k)] * p.detect_weight_side), max_24);
        control[size_t(k)] = follow(e);
    }
    // Works in place. Its output lags the curve by a sample, so drive[k] is shaped by the envelope
    // up to sample k - 1.
    distortion_input_stage(p.curve, curve_state_, control.data(), control.data(), frames);
    for (int32_t k = 0; k < frames; ++k) {
        const auto i = size_t(k);
        const float g = control[i];
        const float d = run_first_order(p.drive_filter, drive_filter_state_, shaped(p.drive_shape, g, drive[i]));
        const float s = run_first_order(p.side_filter, side_filter_state_, shaped(p.side_shape, g, side[i]));
        // Each exchange hands out the previous sample and keeps the new one, also across calls.
        // The dry inputs get the same one-sample delay as the two paths, which keeps them lined up
        // in the mix.
        drive[i] = std::exchange(drive_hold_, d);
        side[i] = std::exchange(side_hold_, s);
        left[i] = std::exchange(left_hold_, in_left[k]);
        right[i] = std::exchange(right_hold_, in_right[k]);
    }
    saturating_drive(p.stage_gains, p.tap_weights, drive.data(), drive.data(), frames);
    // The tone filters have separate histories, so running tone_1 over the block before tone_2 and
    // tone_3 gives the same result as one loop.
    for (int32_t k = 0; k < frames; ++k) {
        const float w = truncate_24(drive[size_t(k)] * p.drive_level);
        drive[size_t(k)] = run_biquad(p.tone_1, tone_1_state_, w);
    }
    for (int32_t k = 0; k < frames; ++k) {
        drive[size_t(k)] = run_biquad(p.tone_3, tone_3_state_, run_biquad(p.tone_2, tone_2_state_, drive[size_t(k)]));
    }
    // Swapping exchanges only the destinations; the mix formulas stay the same. After
    // level_from_rom() with swap_outputs set, drive goes to the right and side to the left.
    float* out_a = p.swap_outputs ? out_right : out_left;
    float* out_b = p.swap_outputs ? out_left : out_right;
    for (int32_t k = 0; k < frames; ++k) {
        const auto i = size_t(k);
        const float w = drive[i];
        out_a[k] = truncate_24(p.wet_a * w + (p.dry_a * 4) * right[i]);
        out_b[k] = truncate_24((p.dry_b * 4) * left[i] + (p.wet_b * w + p.side_level * side[i]));
    }
}

}  // namespace smu2000::native_fx
