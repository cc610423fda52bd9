/*
 * Converts an effect type's record and parameters into float settings, then runs a mono distortion
 * into a stereo feedback delay. convert loads the record first and lets variant 1 or 2 overwrite
 * the fields its parameters control. process mixes the inputs to one signal, whose level sets the
 * gain of a VCA; the result goes through the pre filter, the drive, the cabinet and post filters,
 * is mixed with each side's dry input and ends in the delay. Filter, follower and delay state
 * carries over from call to call until reset.
 */
#include "synth/mu2000/native_fx/distortion_delay_flow.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "synth/mu2000/native_fx/converter_steps.hpp"
#include "synth/mu2000/native_fx/effect_type_record.hpp"
#include "synth/mu2000/native_fx/number_model.hpp"
#include "synth/mu2000/native_fx/saturating_drive.hpp"
#include "synth/mu2000/native_fx/stereo_lanes.hpp"

namespace smu2000::native_fx {
namespace {

// Byte offsets into the program ROM. The first three tables are read as single 16-bit words,
// slope_rows as rows of eight such words, 16 bytes each.
constexpr uint32_t threshold_steps = 1633624;
constexpr uint32_t smoothing_words = 1633636;
constexpr uint32_t release_words = 1633676;
constexpr uint32_t slope_rows = 1633496;

using record_values = std::array<float, 96>;
using record_words = std::array<uint32_t, 32>;

// The indices are given in the order b0, b1, a1, which is not the record's order: the input filter
// takes b0 from q[5] and b1 from q[4].
first_order_stage stage_of(const record_values& q, size_t b0, size_t b1, size_t a1, float scale) {
    return {q[b0] * scale, q[b1] * scale, q[a1] * scale};
}

biquad_section section_of(const record_values& q, std::array<size_t, 5> at, float scale) {
    return {q[at[0]] * scale, q[at[1]] * scale, q[at[2]] * scale, q[at[3]] * scale, q[at[4]] * scale};
}

// The difference wraps at 16 bits, so a pair of addresses on either side of the wrap still gives a
// short delay: 0x0010 less 0xFFF0 is 32.
int32_t address_difference(uint32_t a, uint32_t b) {
    return static_cast<int32_t>((a - b) & 0xFFFF);
}

// The factors must agree with the ones the converter uses for the same fields: 2 here goes with a
// filter shift of 1 there, 16 with a shift of 4, and the stage gains and output mix take 16 and 4
// in both places.
void map_distortion_delay_record(distortion_delay_params& p, const record_values& q, const record_words& w) {
    p.input_mix = {q[1] * 2, q[2] * 2};
    p.input_filter = stage_of(q, 5, 4, 6, 2);
    p.input_level = q[10] * 2;
    p.detect_gain = q[16] * 16;
    p.follower = {q[20], q[19], q[33], q[32], q[31], q[34]};
    p.control_gain = q[42];
    for (size_t k = 0; k < 8; ++k) p.curve.curve_offsets[k] = q[78 + k];
    // The second slope comes from q[89], ahead of q[87] and q[88], so the factors run 128, 16, 64,
    // 32. variant_1 lists its scales in this same order.
    p.curve.curve_slopes = {q[86] * 128, q[89] * 16, q[87] * 64, q[88] * 32, q[90] * 8, q[91] * 4, q[92], q[93]};
    p.curve.curve_base = q[94];
    p.curve.smooth_b0 = q[12], p.curve.smooth_b1 = q[13], p.curve.smooth_a1 = q[14];
    p.vca_depth = q[24] * 16, p.vca_direct = q[23] * 16;
    p.pre_filter = stage_of(q, 28, 27, 29, 2);
    const std::array<size_t, 8> stages = {0, 8, 11, 15, 18, 21, 26, 35};
    for (size_t k = 0; k < 8; ++k) p.stage_gains[k] = q[stages[k]] * 16;
    for (size_t k = 0; k < 5; ++k) p.tap_weights[k] = q[37 + k];
    p.drive_level = q[44];
    p.cabinet_1 = section_of(q, {47, 46, 45, 48, 49}, 2);
    p.cabinet_2 = section_of(q, {52, 51, 50, 53, 54}, 2);
    p.post_filter = stage_of(q, 57, 56, 58, 16);
    p.output_mix = {q[63] * 4, q[64] * 4, q[65] * 4, q[66] * 4};
    feedback_delay_settings& d = p.delay;
    // All three delays are distances from the same address word, w[25].
    d.feedback_delay = address_difference(w[0], w[25]);
    d.left_delay = address_difference(w[3], w[25]);
    d.right_delay = address_difference(w[1], w[25]);
    d.feedback_filter = stage_of(q, 60, 61, 62, 2);
    d.feedback = q[73];
    d.send_left = q[71] * 2, d.send_right = q[72] * 2;
    d.tap_level_left = q[67], d.tap_level_right = q[70];
    d.tap_gain_left = q[75] * 4, d.tap_gain_right = q[77] * 4;
    d.dry_left = q[74] * 4, d.dry_right = q[76] * 4;
}

// The filter and ladder choices of a type: input high-pass, pre low-pass, cabinet low-pass, post shelf and
// cabinet peak frequencies, and the ladder's edge byte.
using design_row = std::array<int32_t, 6>;
constexpr design_row bright_row = {8, 44, 45, 24, 41, 104};
constexpr design_row warm_row = {0, 54, 53, 20, 43, 120};

// Writes over params that already hold the type's record, so a field that a variant does not set
// keeps the record's value.
struct distortion_delay_converter {
    const effect_block_context& context;
    distortion_delay_params& p;

    const program_rom& rom() const { return context.rom; }
    uint16_t param(size_t n) const { return context.param[n]; }
    bool connected() const { return system_return(context); }

    static int32_t delay_of(uint16_t v) { return static_cast<int32_t>(samples_from_tenths(v) & 0xFFFF); }

    void echo(uint16_t feedback, uint16_t level) {
        // Feedback 64 gives 0, 1 gives about -0.96 and 127 about 0.96. From 130 on the number
        // exceeds 16 bits and q15_scaled would wrap it to a negative value.
        p.delay.feedback = q15_scaled(int32_t{feedback} * 500 - 32000, 1.0f);
        // The factors 8192 and 4 / 32768 cancel, so the gain is the table's float on a grid of
        // 1/8192.
        p.delay.tap_gain_left = p.delay.tap_gain_right =
            q15_scaled(saturating_low_16(double{output_level_float(rom(), level)} * 8192.0), 4.0f);
        p.delay.feedback_filter = scaled_first_order(rom(), filter_type::first_order_low_pass, 1, 60, 64);
    }

    // First-order designs made through scaled_biquad need three of the section's five
    // coefficients.
    static first_order_stage first_order_of(const biquad_section& s) { return {s.b0, s.b1, s.a1}; }

    void finish(const design_row& r, uint16_t drive, uint16_t level, uint16_t post, uint16_t cabinet) {
        p.input_filter = first_order_of(scaled_biquad(rom(), filter_type::first_order_high_pass, 1, r[0], 64, 0));
        p.pre_filter = scaled_first_order(rom(), filter_type::first_order_low_pass, 1, r[1], 64);
        const int64_t j = drive_word(drive);
        // Stages 1 and 2 share the drive gain. Stage 0 is not set here and keeps the record's
        // gain.
        p.stage_gains[1] = p.stage_gains[2] = static_cast<float>(j) * 16.0f / 32768.0f;
        // The edge byte 104 gives 151 / 128 = 1.1796875 and 120 gives 135 / 128 = 1.0546875.
        // Stages 4 to 7 use this gain directly and stage 3 the normaliser derived from it.
        const float n = static_cast<float>((255 - r[5]) * 16) / 2048.0f;
        p.stage_gains[3] = static_cast<float>(ladder_normaliser(n)) * 16.0f / 32768.0f;
        for (size_t k = 4; k < 8; ++k) p.stage_gains[k] = n;
        p.tap_weights.fill(drive_tap_weight);
        p.drive_level = drive_level_of_word(rom(), connected(), drive, j, level);
        p.cabinet_1 = scaled_biquad(rom(), filter_type::low_pass, 1, r[2], 64, 7);
        p.post_filter =
            first_order_of(scaled_biquad(rom(), filter_type::first_order_low_shelf, 4, r[3], post & 0xFF, 0));
        p.cabinet_2 = scaled_biquad(rom(), filter_type::peaking, 1, r[4], cabinet & 0xFF, 10);
    }

    void balance() {
        const mix_gains gains = dry_wet_gains(context, param(9));
        const float dry = 4.0f * gains.dry / 32768.0f;
        const float wet = 4.0f * gains.wet / 32768.0f;
        // The order is left dry, left wet, right dry, right wet, as process reads it; a gain of
        // 8192 becomes 1.
        p.output_mix = {dry, wet, dry, wet};
    }

    void release(int16_t w) {
        p.follower.decay_1 = p.follower.decay_2 = q15_scaled(w, 1.0f);
        // The 16-bit wrap turns this into 1 - decay for a positive w: 32000 gives a decay of
        // 0.9765625, and -64768 wraps to 768, a feed of 0.0234375.
        p.follower.feed_2 = q15_scaled(-32768 - int32_t{w}, 1.0f);
    }

    void variant_1() {
        // One parameter sets all three delays, so both sides echo together.
        p.delay.feedback_delay = p.delay.left_delay = p.delay.right_delay = delay_of(param(0));
        echo(param(1), param(2));
        const int32_t t = context.type_index;
        finish(t == 2 || t == 12 ? bright_row : warm_row, param(3), param(4), param(5), param(6));
        // Outside a system return the VCA depth and the detector gain are both about 0.707 times
        // their system return values.
        p.vca_depth = connected() ? 4.0f : 2.828125f;
        p.detect_gain = connected() ? 10.0f : 7.07080078125f;
        balance();
        const int16_t w = rom().s16(smoothing_words + 2 * int64_t{param(10)});
        // Half of what w leaves up to 32768 goes to each of b0 and b1, so the three coefficients
        // add up to 1: w = 32000 gives 384 twice. An odd remainder loses one step of 1/32768.
        const uint32_t half = static_cast<uint32_t>(32768 - int32_t{w}) >> 1;
        p.curve.smooth_b0 = p.curve.smooth_b1 = q15_scaled(static_cast<int32_t>(half), 1.0f);
        p.curve.smooth_a1 = q15_scaled(w, 1.0f);
        release(rom().s16(release_words + 2 * int64_t{param(11)}));
        const uint16_t threshold = param(12);
        if (threshold < 80) {
            p.control_gain = 0.999969482421875f;
        } else {
            // The remainder picks one of six words and the quotient halves it that many times.
            // Threshold 93 gives c = 13, so word 1 shifted right by 2.
            const int64_t c = threshold - 80;
            // Shifting a 16-bit word by 15 or more leaves 0 or -1: larger counts act as 15.
            const int32_t step = shift_word_right(rom().s16(threshold_steps + 2 * (c % 6)), c / 6);
            p.control_gain = static_cast<float>(step) / 32768.0f;
        }
        const std::array<float, 8> scale = {128, 16, 64, 32, 8, 4, 1, 1};
        for (size_t k = 0; k < 8; ++k) {
            // param(13) picks the row. The curve's offsets and base are not touched and stay as
            // the record set them.
            const int16_t word = rom().s16(slope_rows + 16 * int64_t{param(13)} + 2 * int64_t(k));
            p.curve.curve_slopes[k] = q15_scaled(word, scale[k]);
        }
    }

    void variant_2() {
        p.delay.left_delay = delay_of(param(0));
        p.delay.right_delay = delay_of(param(1));
        p.delay.feedback_delay = delay_of(param(2));
        echo(param(3), param(4));
        const int32_t t = context.type_index;
        finish(t == 4 || t == 10 ? bright_row : warm_row, param(5), param(6), param(7), param(8));
        // In a system return the direct path alone carries the signal at gain 1, and the follower
        // has no effect on it. Otherwise the signal passes only through the controlled path.
        p.vca_depth = connected() ? 0.0f : 0.70703125f;
        p.vca_direct = connected() ? 1.0f : 0.0f;
        balance();
        // This variant takes fixed table entries where variant_1 lets parameters choose: word 0
        // for the smoothing, word 11 for the release and word 5 for the control gain.
        const int16_t w = rom().s16(smoothing_words);
        // q15_scaled keeps the low 16 bits of the product as a signed value: w = 1025 would give
        // -32800, which becomes 32736.
        p.curve.smooth_b0 = p.curve.smooth_b1 = q15_scaled(-32 * int32_t{w}, 1.0f);
        p.curve.smooth_a1 = q15_scaled(w, 1.0f);
        release(rom().s16(release_words + 22));
        // The same word and shift as threshold 97 in variant_1, with the sign turned.
        p.control_gain = -static_cast<float>(rom().s16(threshold_steps + 10) >> 2) / 32768.0f;
    }
};

// out = truncate_24(a * a_gain + b * b_gain) frame by frame, four frames at a time: the frames are independent, and
// each lane rounds as the frame alone does.
void mixed_frames(const float* a, float a_gain, const float* b, float b_gain, float* out, int32_t frames) {
    const __m128 ga = _mm_set1_ps(a_gain), gb = _mm_set1_ps(b_gain);
    int32_t i = 0;
    for (; i + 4 <= frames; i += 4) {
        _mm_storeu_ps(out + i, truncate_24(_mm_loadu_ps(a + i) * ga + _mm_loadu_ps(b + i) * gb));
    }
    for (; i < frames; ++i) out[i] = truncate_24(a[i] * a_gain + b[i] * b_gain);
}

// The VCA: v = truncate_24(s * direct + c * s * depth), the same way.
void vca_frames(const float* s, const float* c, float direct, float depth, float* v, int32_t frames) {
    const __m128 gd = _mm_set1_ps(direct), gv = _mm_set1_ps(depth);
    int32_t i = 0;
    for (; i + 4 <= frames; i += 4) {
        const __m128 x = _mm_loadu_ps(s + i);
        _mm_storeu_ps(v + i, truncate_24(x * gd + _mm_loadu_ps(c + i) * x * gv));
    }
    for (; i < frames; ++i) v[i] = truncate_24(s[i] * direct + c[i] * s[i] * depth);
}

// v = truncate_24(v * gain) in place, the same way.
void scaled_frames(float* v, float gain, int32_t frames) {
    const __m128 g = _mm_set1_ps(gain);
    int32_t i = 0;
    for (; i + 4 <= frames; i += 4) _mm_storeu_ps(v + i, truncate_24(_mm_loadu_ps(v + i) * g));
    for (; i < frames; ++i) v[i] = truncate_24(v[i] * gain);
}

}  // namespace

void distortion_delay_flow::convert(const effect_block_context& context, distortion_delay_params& params,
                                    effect_type_words& words) {
    read_type_record_words(context, words);
    // Must come before the variants, which overwrite part of what it loads. A variant other than 1
    // or 2 keeps the record's settings unchanged.
    load_type_table(context, params, map_distortion_delay_record);
    distortion_delay_converter converter{context, params};
    if (context.variant == 1) converter.variant_1();
    if (context.variant == 2) converter.variant_2();
}

// Clears the running state only; the settings in params_ stay.
void distortion_delay_flow::reset() {
    cabinet_1_ = cabinet_2_ = {};
    input_filter_ = pre_filter_ = post_filter_ = {};
    peak_ = level_ = 0.0f;
    curve_state_ = {};
    drive_hold_ = 0.0f;
    delay_.reset();
}

void distortion_delay_flow::process(const float* in_left, const float* in_right, const effect_lfo_set&,
                                    shared_memory_view, float* out_left, float* out_right, int32_t frames) {
    const distortion_delay_params& p = params_;
    const envelope_follower& f = p.follower;
    // Each stage runs over the whole call before the next, so that the samples of one stage overlap; the steps that
    // carry nothing from frame to frame take four frames at a time.
    std::array<float, max_block_frames> s{}, c{}, v{};
    mixed_frames(in_left, p.input_mix[0], in_right, p.input_mix[1], s.data(), frames);
    // The filter carries its state from frame to frame, so this loop runs one frame at a time.
    for (int32_t i = 0; i < frames; ++i) {
        const auto k = size_t(i);
        s[k] = truncate_24(run_first_order(p.input_filter, input_filter_, s[k]) * p.input_level);
    }
    for (int32_t i = 0; i < frames; ++i) {
        const float x = std::min(std::fabs(s[size_t(i)] * p.detect_gain), max_24);
        // With attack_1 at 1 this takes the larger of x and the decayed peak: a peak of 0.5, a
        // decay of 0.9 and x = 0.25 give 0.25 + 0.2 = 0.45.
        peak_ = truncate_24(f.attack_1 * x + clamp_unipolar(peak_ * f.decay_1 - x));
        // Uses the peak just updated for this frame, so the two lines cannot be swapped or split
        // into separate loops without keeping every peak.
        level_ =
            truncate_24(clamp_unipolar((level_ * f.decay_2 + f.feed_2 * peak_) - f.subtract_2 * x) + f.attack_2 * x);
        c[size_t(i)] = truncate_24(level_ * p.control_gain);
    }
    distortion_input_stage(p.curve, curve_state_, c.data(), c.data(), frames);
    vca_frames(s.data(), c.data(), p.vca_direct, p.vca_depth, v.data(), frames);
    for (int32_t i = 0; i < frames; ++i) {
        const auto k = size_t(i);
        // The drive gets the previous frame's filter output and the new one is held, a delay of
        // one sample. drive_hold_ carries it across calls, so the block length does not change the
        // result; the first frame after reset gets 0.
        v[k] = std::exchange(drive_hold_, run_first_order(p.pre_filter, pre_filter_, v[k]));
    }
    saturating_drive(p.stage_gains, p.tap_weights, v.data(), v.data(), frames);
    scaled_frames(v.data(), p.drive_level, frames);
    for (int32_t i = 0; i < frames; ++i) {
        const auto k = size_t(i);
        const float d = run_biquad(p.cabinet_2, cabinet_2_, run_biquad(p.cabinet_1, cabinet_1_, v[k]));
        v[k] = run_first_order(p.post_filter, post_filter_, d);
    }
    // The dry part is the raw input of each side, not the filtered mono mix.
    mixed_frames(in_left, p.output_mix[0], v.data(), p.output_mix[1], s.data(), frames);
    mixed_frames(in_right, p.output_mix[2], v.data(), p.output_mix[3], c.data(), frames);
    // The caller's outputs are written only here, after the last read of the inputs.
    feedback_delay_stage(delay_, p.delay, s.data(), c.data(), out_left, out_right, frames);
}

}  // namespace smu2000::native_fx
