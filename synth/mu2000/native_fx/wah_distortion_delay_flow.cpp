/*
 * Turns effect parameters into filter, follower, drive and delay settings, then runs the wah,
 * drive and delay over a block. Conversion loads the type's table values first and, for one
 * variant, lays values worked out from the live parameters over them. Processing shelves the
 * stereo input, derives an envelope from its mono sum and sweeps a state-variable filter with it.
 * The wah mix feeds the clipping ladder, and both go into the feedback delay. Filter histories and
 * one-sample holds live in state_, the delay's memory in delay_, and both carry over between calls
 * until reset.
 */
#include "synth/mu2000/native_fx/wah_distortion_delay_flow.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "synth/mu2000/native_fx/converter_steps.hpp"
#include "synth/mu2000/native_fx/effect_type_record.hpp"
#include "synth/mu2000/native_fx/number_model.hpp"
#include "synth/mu2000/native_fx/saturating_drive.hpp"
#include "synth/mu2000/native_fx/wah_stage.hpp"

namespace smu2000::native_fx {
namespace {

constexpr int32_t wah_distortion_delay_variant = 49;
constexpr uint32_t release_words = 1633572;

using record_values = std::array<float, 96>;
using record_words = std::array<uint32_t, 32>;

// The indices come in b0, b1, a1 order because the record stores the three in differing orders:
// 26, 25, 27 for the detector but 18, 17, 16 for the first drive filter. One scale applies to all
// three.
first_order_stage stage_of(const record_values& q, size_t b0, size_t b1, size_t a1, float scale) {
    return {q[b0] * scale, q[b1] * scale, q[a1] * scale};
}

// Subtracts modulo 65536, so the result is 0 to 65535 even where the addresses wrap: 0x0010 less
// 0xFFF0 gives 0x20, a distance of 32.
int32_t address_difference(uint32_t a, uint32_t b) {
    return static_cast<int32_t>((a - b) & 0xFFFF);
}

void map_wah_distortion_delay_record(wah_distortion_delay_params& p, const record_values& q, const record_words& w) {
    p.input_gain = {q[0] * 2, q[7] * 2};
    // Left and right coefficients sit seven values apart in the record, as the input gains do, so
    // each pair is q[i] and q[i + 7].
    p.low_shelf = {{q[3] * 2, q[10] * 2}, {q[2] * 2, q[9] * 2}, {q[1] * 2, q[8] * 2}};
    p.high_shelf = {{q[6] * 4, q[13] * 4}, {q[5] * 4, q[12] * 4}, {q[4] * 4, q[11] * 4}};
    p.detect_mix = {q[22], q[23]};
    p.detect_filter = stage_of(q, 26, 25, 27, 2);
    p.detect_gain = q[31] * 16;
    p.follower = {q[39], q[38], q[43], q[42], q[41], q[44]};
    p.smooth_filter = stage_of(q, 47, 46, 48, 1);
    p.env_depth = q[52], p.sweep_offset = q[50], p.sweep_floor = q[62];
    p.damping = q[30], p.low_feedback = q[29];
    p.svf_mix = {q[88] * 4, q[89] * 4, q[90] * 4, q[91] * 4};
    p.mono_mix = {q[14], q[15]};
    p.drive_filter_1 = stage_of(q, 18, 17, 16, 2);
    p.drive_filter_2 = stage_of(q, 21, 20, 19, 2);
    p.drive_gain = q[24] * 16;
    // The ladder's gains are scattered through the record, so their places are listed in ladder
    // order; the tap weights are contiguous from q[65].
    const std::array<size_t, 7> stages = {28, 32, 37, 45, 49, 53, 63};
    for (size_t k = 0; k < stages.size(); ++k) p.stage_gains[k] = q[stages[k]] * 16;
    for (size_t k = 0; k < 5; ++k) p.tap_weights[k] = q[65 + k];
    p.drive_level = q[76];
    p.post_filter_1 = stage_of(q, 79, 78, 77, 2);
    p.post_biquad = {q[82] * 2, q[81] * 2, q[80] * 2, q[83] * 2, q[84] * 2};
    p.post_filter_2 = stage_of(q, 87, 86, 85, 4);
    p.output_mix = {q[34] * 4, q[33] * 4, q[36] * 4, q[35] * 4};
    feedback_delay_settings& d = p.delay;
    // w[21] is the common base: each delay is the distance of another address word from it.
    d.feedback_delay = address_difference(w[14], w[21]);
    d.left_delay = address_difference(w[18], w[21]);
    d.right_delay = address_difference(w[15], w[21]);
    d.feedback_filter = stage_of(q, 54, 55, 56, 2);
    d.feedback = q[60], d.send_left = q[58] * 2, d.send_right = q[59] * 2;
    d.tap_level_left = q[71], d.tap_level_right = q[73];
    d.tap_gain_left = q[93] * 4, d.tap_gain_right = q[95] * 4;
    d.dry_left = q[92] * 4, d.dry_right = q[94] * 4;
}

// The quotient is -10 / p in Q15: 20 gives -16384, or -0.5. At 10 it would already reach -32768,
// so smaller values, zero included, take -1 without dividing.
float damping_of(uint16_t p) {
    if (p < 11) return -1.0f;
    return q15_scaled(saturating_int32(-327680.0 / p), 1.0f);
}

// Reads one curve from both ends, e at 128 - k for the direct signal and g at k for the effect, so
// raising k moves along the curve in opposite directions. k must stay within 0 to 128 to keep both
// indices from going negative; a connected effect is fixed at 127.
void set_wah_delay_balance(const effect_block_context& context, wah_distortion_delay_params& p, bool connected) {
    const int64_t k = connected ? 127 : context.param[9];
    const int32_t e = context.rom.s16(mix_curve_table + 2 * (128 - k));
    const int32_t g = context.rom.s16(mix_curve_table + 2 * k);
    const uint32_t level = output_level_byte(context);
    // The shift drops the low two bits before the scale restores them as zeros: 8191 becomes 2047
    // * 4 / 32768, just under 0.25. A shift of one with the same scale, as used below, doubles the
    // weight instead.
    const float input = static_cast<float>(e >> 2) * 4.0f / 32768.0f;
    if (context.param[3] != 0) {
        const float wah = static_cast<float>(e >> 1) * 4.0f / 32768.0f;
        const float drive = static_cast<float>(level_product(level, g >> 1)) * 4.0f / 32768.0f;
        p.output_mix = {wah, drive, wah, drive};
        const float band = static_cast<float>(g >> 2) * 4.0f / 32768.0f;
        p.svf_mix = {input, band, input, band};
    } else {
        // With the drive parameter at zero the drive leaves the mix and the wah passes at a fixed
        // 2.0, so the output level has to act on the band weight instead. A level of 64 is unity
        // there: 64 * 2048 >> 6 is 2048 again.
        p.output_mix = {2.0f, 0.0f, 2.0f, 0.0f};
        const auto band_word = static_cast<int16_t>(static_cast<uint16_t>((int32_t(level) * (g >> 2)) >> 6));
        const float band = static_cast<float>(band_word) * 4.0f / 32768.0f;
        p.svf_mix = {input, band, input, band};
    }
}

// Overwrites only what the live parameters and the type index decide. The input gains, envelope
// depth, sweep floor, follower attacks, drive gain and delay sends keep the values already in p,
// so p must be loaded beforehand.
void convert_wah_distortion_delay(const effect_block_context& context, wah_distortion_delay_params& p) {
    const program_rom& rom = context.rom;
    const auto& param = context.param;
    const bool connected = system_return(context);
    const bool alternate = context.type_index == 2 || context.type_index == 6;
    feedback_delay_settings& d = p.delay;
    d.feedback_delay = d.left_delay = d.right_delay = static_cast<int32_t>(samples_from_tenths(param[0]) & 0xFFFF);
    // Centred on 64, which gives no feedback; 127 gives 31500, about 0.96, and 0 gives -32000,
    // about -0.98, so the loop gain set here stays below one over that range.
    d.feedback = q15_scaled(int32_t{param[1]} * 500 - 32000, 1.0f);
    d.tap_gain_left = d.tap_gain_right =
        q15_scaled(saturating_low_16(double{output_level_float(rom, param[2])} * 8192.0), 4.0f);
    d.feedback_filter = scaled_first_order(rom, filter_type::first_order_low_pass, 1, 60, 64);
    p.low_shelf.set_both(scaled_first_order(rom, filter_type::first_order_low_shelf, 1, 28, 66));
    p.high_shelf.set_both(scaled_first_order(rom, filter_type::first_order_high_shelf, 2, 46, 64));
    p.detect_filter = scaled_first_order(rom, filter_type::first_order_high_pass, 1, 0, 64);
    p.smooth_filter = scaled_first_order(rom, filter_type::first_order_low_pass, 0, 54, 64);
    p.detect_gain = q15_scaled(int32_t{param[10]} * 258, 16.0f);
    // Spans 8005 at parameter 0 to 32746 at 127 (395859 >> 4 is 24741, plus 8005), which stays
    // inside Q15.
    p.sweep_offset = q15_scaled(static_cast<int32_t>(((uint32_t{param[11]} * 3117u) >> 4) + 8005), 1.0f);
    p.damping = damping_of(param[12]);
    // The clamp limits the read to sixteen words, the first of them 104 bytes past release_words.
    const int16_t release = rom.s16(release_words + 2 * std::clamp<int64_t>(param[13], 52, 67));
    p.follower.decay_1 = p.follower.decay_2 = q15_scaled(release, 1.0f);
    p.follower.feed_2 = q15_scaled(-2 * int32_t{release}, 1.0f);
    // Connected, each channel enters at 32767 / 32768; otherwise at about 1/√2. The two
    // unconnected constants are 23169 and 23170 in Q15, so they are not interchangeable.
    p.detect_mix.fill(connected ? 0.999969482421875f : 0.707061767578125f);
    p.mono_mix.fill(connected ? 0.999969482421875f : 0.70709228515625f);
    set_wah_delay_balance(context, p, connected);
    p.drive_filter_1 = scaled_first_order(rom, filter_type::first_order_high_pass, 1, alternate ? 8 : 0, 64);
    p.drive_filter_2 = scaled_first_order(rom, filter_type::first_order_low_pass, 1, alternate ? 44 : 54, 64);
    const int64_t j = drive_word(param[3]);
    p.stage_gains[0] = p.stage_gains[1] = static_cast<float>(j) * 16.0f / 32768.0f;
    // Each of the last four ladder steps multiplies by n, so before clipping the fifth tap is n to
    // the fourth times the first: about 1.24 for 2160 / 2048 and 1.94 for 2416 / 2048.
    const float n = (alternate ? 2416.0f : 2160.0f) / 2048.0f;
    p.stage_gains[2] = static_cast<float>(ladder_normaliser(n)) * 16.0f / 32768.0f;
    for (size_t k = 3; k < 7; ++k) p.stage_gains[k] = n;
    p.tap_weights.fill(drive_tap_weight);
    p.drive_level = drive_level_of_word(rom, connected, param[3], j, param[4]);
    p.post_filter_1 = scaled_first_order(rom, filter_type::first_order_low_pass, 1, alternate ? 45 : 53, 64);
    p.post_biquad = scaled_biquad(rom, filter_type::peaking, 1, alternate ? 41 : 43, param[6] & 0xFF, 10);
    p.post_filter_2 = scaled_first_order(rom, filter_type::first_order_low_shelf, 2, alternate ? 24 : 20, param[5]);
}

}  // namespace

// The order matters: the parameter conversion must follow the table load, which would otherwise
// overwrite its results. Variants other than 49 run on the table values alone.
void wah_distortion_delay_flow::convert(const effect_block_context& context, wah_distortion_delay_params& params,
                                        effect_type_words& words) {
    read_type_record_words(context, words);
    load_type_table(context, params, map_wah_distortion_delay_record);
    if (context.variant == wah_distortion_delay_variant) convert_wah_distortion_delay(context, params);
}

void wah_distortion_delay_flow::reset() {
    state_ = {};
    delay_.reset();
}

// The recurrences run one at a time over the whole call, each in a loop of its own that holds nothing else, and the
// register steps between them run as vector passes: the serial paths overlap and no sample waits on another's clamp.
void wah_distortion_delay_flow::process(const float* in_left, const float* in_right, const effect_lfo_set&,
                                        shared_memory_view, float* out_left, float* out_right, int32_t frames) {
    if (frames < packed_min_frames) {
        run<plain_steps>(in_left, in_right, out_left, out_right, frames);
    } else {
        run<packed_steps>(in_left, in_right, out_left, out_right, frames);
    }
}

// frames must not exceed max_block_frames, the size of the local arrays. Both inputs are read in
// full before either output is written.
template <class Steps>
void wah_distortion_delay_flow::run(const float* in_left, const float* in_right, float* out_left, float* out_right,
                                    int32_t frames) {
    const wah_distortion_delay_params& p = params_;
    const envelope_follower& f = p.follower;
    const auto n = size_t(frames);
    recurrence_state z = state_;
    std::array<float, max_block_frames> l, r, s, c, band, y{};
    // The wah and drive outputs reach the mix a sample late: the one held from the previous call goes first.
    std::array<float, max_block_frames + 1> wl, wr, drive;
    for (size_t k = 0; k < n; ++k) {
        l[k] = Steps::truncate(in_left[k] * p.input_gain[0]);
        r[k] = Steps::truncate(in_right[k] * p.input_gain[1]);
    }
    for (size_t k = 0; k < n; ++k) {
        l[k] = run_first_order(p.high_shelf.channel(0), z.high_shelf[0],
                               run_first_order(p.low_shelf.channel(0), z.low_shelf[0], l[k]));
        r[k] = run_first_order(p.high_shelf.channel(1), z.high_shelf[1],
                               run_first_order(p.low_shelf.channel(1), z.low_shelf[1], r[k]));
    }
    // s serves twice, as the detector's input and later as the state-variable filter's, so the
    // envelope is worked out in c and s is left intact.
    for (size_t k = 0; k < n; ++k) s[k] = Steps::truncate(l[k] * p.detect_mix[0] + r[k] * p.detect_mix[1]);
    for (size_t k = 0; k < n; ++k) c[k] = run_first_order(p.detect_filter, z.detect_filter, s[k]);
    for (size_t k = 0; k < n; ++k) c[k] = std::min(std::fabs(c[k] * p.detect_gain), max_24);
    // The level update reads the peak just computed, not the previous one. With attack_1 at 1,
    // decay_1 at 0.9, a peak of 0.5 and x of 0.2, the peak becomes 0.2 + (0.45 - 0.2) = 0.45, its
    // decayed value.
    for (size_t k = 0; k < n; ++k) {
        const float x = c[k];
        z.peak = truncate_24_serial(f.attack_1 * x + clamp_unipolar(z.peak * f.decay_1 - x));
        z.level = truncate_24_serial(clamp_unipolar((z.level * f.decay_2 + f.feed_2 * z.peak) - f.subtract_2 * x) +
                                     f.attack_2 * x);
        c[k] = run_first_order(p.smooth_filter, z.smooth_filter, z.level);
    }
    // Two squarings make the filter coefficient follow the fourth power of the swept envelope: c1
    // of 0.5 gives 0.25, then 0.0625 plus the sweep floor.
    for (size_t k = 0; k < n; ++k) {
        const float c1 = Steps::truncate(c[k] * p.env_depth + p.sweep_offset);
        const float c2 = Steps::truncate(Steps::floor_q15(c1) * c1);
        c[k] = Steps::floor_q15(Steps::truncate(Steps::floor_q15(c2) * c2 + p.sweep_floor));
    }
    // low must be updated from the new band value, so these three statements cannot be reordered.
    // damping is added because damping_of yields negative numbers.
    for (size_t k = 0; k < n; ++k) {
        const float h = truncate_24_serial((s[k] + p.damping * z.band) - p.low_feedback * z.low);
        z.band = truncate_24_serial(h * c[k] + z.band);
        z.low = truncate_24_serial(c[k] * z.band + z.low);
        band[k] = z.band;
    }
    wl[0] = z.wah_left_hold;
    wr[0] = z.wah_right_hold;
    for (size_t k = 0; k < n; ++k) {
        wl[k + 1] = Steps::truncate(l[k] * p.svf_mix[0] + band[k] * p.svf_mix[1]);
        wr[k + 1] = Steps::truncate(r[k] * p.svf_mix[2] + band[k] * p.svf_mix[3]);
    }
    // The loops below read elements 0 to n - 1, so element n is first heard in the next call.
    // Output k thus mixes the wah of input k - 1 with the drive of input k - 2.
    z.wah_left_hold = wl[n];
    z.wah_right_hold = wr[n];
    for (size_t k = 0; k < n; ++k) y[k] = Steps::truncate(wl[k] * p.mono_mix[0] + wr[k] * p.mono_mix[1]);
    for (size_t k = 0; k < n; ++k) {
        y[k] = run_first_order(p.drive_filter_2, z.drive_filter_2,
                               run_first_order(p.drive_filter_1, z.drive_filter_1, y[k]));
    }
    for (size_t k = 0; k < n; ++k) y[k] = Steps::truncate(y[k] * p.drive_gain);
    wah_stage(p.stage_gains, p.tap_weights, y.data(), y.data(), frames);
    for (size_t k = 0; k < n; ++k) y[k] = Steps::truncate(y[k] * p.drive_level);
    drive[0] = z.drive_hold;
    for (size_t k = 0; k < n; ++k) {
        const float x = run_first_order(p.post_filter_1, z.post_filter_1, y[k]);
        drive[k + 1] = run_first_order(p.post_filter_2, z.post_filter_2, run_biquad(p.post_biquad, z.post_biquad, x));
    }
    z.drive_hold = drive[n];
    // The shelved input is finished with by now, so l and r are reused for the delay's input.
    for (size_t k = 0; k < n; ++k) {
        l[k] = Steps::truncate(wl[k] * p.output_mix[0] + drive[k] * p.output_mix[1]);
        r[k] = Steps::truncate(wr[k] * p.output_mix[2] + drive[k] * p.output_mix[3]);
    }
    state_ = z;
    feedback_delay_stage(delay_, p.delay, l.data(), r.data(), out_left, out_right, frames);
}

}  // namespace smu2000::native_fx
