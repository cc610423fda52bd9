/*
 * Runs a mono distortion into two filtered paths, stores each path in its own delay memory, and
 * mixes four moving taps of those memories to stereo. convert() loads a type record and lets a
 * variant routine adjust filters, drive, tap depths and the LFO words. process() runs the drive,
 * writes a whole block to both memories, reads the taps at positions moved by the LFO waves, and
 * adds the filtered paths as the dry part. Both memories share one write position, which must
 * advance only after all the taps have been read.
 */
#include "synth/mu2000/native_fx/distortion_rotary_flow.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "synth/mu2000/native_fx/converter_steps.hpp"
#include "synth/mu2000/native_fx/effect_type_record.hpp"
#include "synth/mu2000/native_fx/number_model.hpp"
#include "synth/mu2000/native_fx/saturating_drive.hpp"
#include "synth/mu2000/native_fx/system_type_record.hpp"

namespace smu2000::native_fx {
namespace {

// Wrapping a position with a bitwise and needs memory_size to be a power of two.
constexpr uint32_t memory_mask = distortion_rotary_flow::memory_size - 1;

using record_values = std::array<float, 96>;
using record_words = std::array<uint32_t, 32>;

biquad_section section_of(const record_values& f, std::array<size_t, 5> at, float scale) {
    return {f[at[0]] * scale, f[at[1]] * scale, f[at[2]] * scale, f[at[3]] * scale, f[at[4]] * scale};
}

// A tap address reads whichever memory's write address lies closer behind it.
void place_tap(distortion_rotary_params& p, size_t i, uint32_t a, uint32_t x, uint32_t y) {
    // Distances are taken modulo 65536, so an address just past the wrap still counts as near: a =
    // 0x0010 and x = 0xFFF0 give 0x20. On a tie the tap reads memory a.
    const int32_t da = static_cast<int32_t>((a - x) & 0xFFFF);
    const int32_t db = static_cast<int32_t>((a - y) & 0xFFFF);
    p.tap_memory[i] = db < da ? 1 : 0;
    p.tap_delay[i] = db < da ? db : da;
}

// The variant routines leave the input mix, path gains, memory levels and tap positions alone, so
// for those fields the record has the last word.
void fill_distortion_rotary_params(distortion_rotary_params& p, const record_values& f, const record_words& w) {
    p.input_mix = {f[2], f[3]};
    p.pre_filter_1 = {2 * f[6], 2 * f[4], 2 * f[5]};
    p.pre_filter_2 = {2 * f[9], 2 * f[7], 2 * f[8]};
    const std::array<size_t, 8> stages = {15, 19, 25, 31, 34, 37, 43, 49};
    for (size_t k = 0; k < 8; ++k) p.stage_gains[k] = 16 * f[stages[k]];
    for (size_t k = 0; k < 5; ++k) p.tap_weights[k] = f[55 + k];
    p.drive_level = f[62];
    // The coefficient order in the record varies from section to section, so each index list has
    // to be kept as it is and cannot be derived from its neighbour.
    p.tone_1 = section_of(f, {67, 64, 63, 66, 65}, 2);
    p.tone_2 = section_of(f, {72, 68, 69, 71, 70}, 2);
    p.tone_3 = section_of(f, {77, 73, 74, 75, 76}, 16);
    p.path_gain = {4 * f[85], 4 * f[87]};
    p.path_a_filter_1 = section_of(f, {24, 21, 20, 23, 22}, 2);
    p.path_a_filter_2 = section_of(f, {30, 26, 27, 29, 28}, 16);
    p.path_b_filter_1 = section_of(f, {42, 39, 38, 41, 40}, 2);
    p.path_b_filter_2 = section_of(f, {48, 44, 45, 47, 46}, 16);
    p.a_to_memory_a = f[52], p.b_to_memory_b = f[60];
    const std::array<size_t, 4> taps = {1, 3, 5, 7};
    // Record words 1, 3, 5 and 7 are the tap addresses; words 19 and 21 are the write addresses of
    // memories a and b.
    for (size_t i = 0; i < 4; ++i) place_tap(p, i, w[taps[i]], w[19], w[21]);
    // These depths are in samples: read_tap() multiplies them by the LFO wave and uses the result
    // as an offset into the memory.
    p.tap_depth = {32768 * f[0], 32768 * f[1], 32768 * f[12], 32768 * f[13]};
    p.tap_am_depth = {f[14], f[50], f[51], f[61]};
    p.left_tap_gain = {4 * f[88], 4 * f[89], 4 * f[90]};
    p.left_dry_gain = 4 * f[91];
    // Elements 1 and 2 belong to taps 2 and 3 in process(), while the record holds them the other
    // way round, hence 94 before 93.
    p.right_tap_gain = {4 * f[92], 4 * f[94], 4 * f[93]};
    p.right_dry_gain = 4 * f[95];
}

// Filter settings of the amp: (type, frequency, gain) of the two first-order filters and (type, frequency, gain,
// q) of the two tone biquads.
struct amp_setting {
    std::array<int32_t, 3> pre_1, pre_2;
    std::array<int32_t, 4> tone_2, tone_3;
};

constexpr amp_setting amp_a = {{1, 0, 64}, {0, 47, 64}, {10, 34, 68, 10}, {10, 40, 68, 15}};
constexpr amp_setting amp_b = {{1, 0, 64}, {0, 56, 64}, {10, 41, 72, 10}, {2, 24, 68, 0}};
constexpr amp_setting amp_c = {{1, 25, 64}, {0, 46, 64}, {2, 25, 76, 0}, {10, 34, 67, 10}};
constexpr amp_setting amp_d = {{1, 0, 64}, {0, 43, 64}, {10, 32, 68, 10}, {2, 27, 69, 0}};
constexpr amp_setting amp_e = {{11, 0, 64}, {0, 57, 64}, {10, 34, 70, 11}, {2, 26, 71, 0}};
constexpr amp_setting amp_f = {{11, 0, 64}, {0, 43, 64}, {6, 25, 73, 0}, {10, 40, 72, 10}};

// Puts each group of the row, stored as type, gain, frequency, into the order of amp_setting. The
// row has no q for the first tone biquad, so that is 0.
amp_setting amp_row_setting(const program_rom& rom, uint16_t p) {
    const auto d = read_amp_row(rom, p);
    return {{d[0], d[2], d[1]}, {d[3], d[5], d[4]}, {d[6], d[8], d[7], 0}, {d[9], d[11], d[10], d[12]}};
}

// The path filters' second shelf: the high-shelf counterpart of the first-order low shelf beside it.
constexpr filter_type path_high_shelf = filter_type::first_order_high_shelf;

// Holds references, so the routines write straight into the caller's parameters and LFO words.
struct rotary_converter {
    const effect_block_context& context;
    distortion_rotary_params& p;
    effect_type_words& words;
    bool connected;

    const program_rom& rom() const { return context.rom; }
    uint16_t param(int n) const { return context.param[size_t(n - 1)]; }

    // Leaves tone_1 alone; the routines set it separately through low_pass_tone(), whose frequency
    // is parameter 15.
    void apply_amp(const amp_setting& a) {
        p.pre_filter_1 = scaled_first_order(rom(), a.pre_1[0], 1, a.pre_1[1], a.pre_1[2]);
        p.pre_filter_2 = scaled_first_order(rom(), a.pre_2[0], 1, a.pre_2[1], a.pre_2[2]);
        p.tone_2 = scaled_biquad(rom(), a.tone_2[0], 1, a.tone_2[1], a.tone_2[2], a.tone_2[3]);
        p.tone_3 = scaled_biquad(rom(), a.tone_3[0], 4, a.tone_3[1], a.tone_3[2], a.tone_3[3]);
    }
    void low_pass_tone(int32_t gain, int32_t q) {
        p.tone_1 = scaled_biquad(rom(), filter_type::low_pass, 1, param(15), gain, q);
    }
    // A parameter's amp row choice: the row's (gain, q) of the low-pass tone.
    void amp_row_tone(uint16_t row) { low_pass_tone(row == 1 ? 56 : 64, row == 1 || row == 2 ? 15 : 7); }

    // The depth is a Q15 word: the most negative bytes reach its largest value, 32767.
    static float tremolo_depth(uint16_t v) {
        // The byte is signed and the result has the opposite sign: 127 gives -1.0 and 64 gives
        // -16513 / 32768, about -0.504. With a negative depth, read_tap() lowers the tap's level
        // as the wave rises.
        const int32_t s = static_cast<int8_t>(static_cast<uint8_t>(v));
        return static_cast<float>(std::min(-32768 * s / 127, 32767)) / 32768.0f;
    }
    void set_rates() {
        const uint8_t rate = lfo_rate_code(rom(), param(1));
        for (size_t i = 0; i < 4; ++i) words.lfo_word[i] = with_rate_code(words.lfo_word[i], rate);
    }
    // Only the top four bits change: word 0x5123 with table byte 0x0A becomes 0xA123. The index v
    // has to lie within the phase table.
    void set_phase(size_t i, int64_t v) {
        const uint8_t h = rom().u8(lfo_phase_table + v);
        words.lfo_word[i] = static_cast<uint16_t>((words.lfo_word[i] & 0x0FFF) | ((h & 0xF) << 12));
    }
    void drive(uint16_t code) {
        set_drive(rom(), connected, param(14), param(16), code, {p.stage_gains, p.tap_weights, p.drive_level});
    }

    void rotary_taps(uint16_t code) {
        set_rates();
        p.tap_am_depth.fill(tremolo_depth(param(2)));
        // Integer division makes the depths move in steps. Parameter 127 gives 3 * 512 / 127 = 12
        // samples for the first two taps and 8 * 512 / 127 = 32 for the others. Below 32 the near
        // depth is 0, and below 15 so is the far depth.
        const float near = static_cast<float>(((param(2) >> 5) * 512) / 127);
        const float far = static_cast<float>(((param(2) / 15) * 512) / 127);
        p.tap_depth = {near, near, far, far};
        p.path_a_filter_1 = p.path_b_filter_1 =
            scaled_biquad(rom(), filter_type::first_order_low_shelf, 1, param(6), param(7), 0);
        p.path_a_filter_2 = p.path_b_filter_2 = scaled_biquad(rom(), path_high_shelf, 4, param(8), param(9), 0);
        const mix_gains gains = dry_wet_gains(context, param(10));
        const float wet = 4.0f * gains.wet / 32768.0f;
        p.left_tap_gain.fill(wet);
        p.right_tap_gain.fill(wet);
        // The factor of 4 is already included for wet and dry alike; process() uses these gains as
        // they are.
        p.left_dry_gain = p.right_dry_gain = 4.0f * gains.dry / 32768.0f;
        drive(code);
    }

    // Frequency offsets and q values of the split: oa and qa for the low-pass on path a, ob and qb
    // for the high-pass on path b. The offsets are added to parameter 11.
    struct crossover {
        int32_t oa, qa, ob, qb;
    };
    void two_rotor_taps(const crossover& x, uint16_t code) {
        set_rates();
        // The mask wraps the table index to 0 to 255: parameter 254 gives index 2. LFO words 0 and
        // 3 keep the phase from the record.
        set_phase(1, (param(12) + 4) & 255);
        set_phase(2, (param(12) + 64) & 255);
        const float first_am = tremolo_depth(param(2));
        // Parameter 2 sets the first rotor and parameter 3 the second, with coarser masks for the
        // latter. A value of 127 gives 124 * 128 / 127 = 124 samples for the first and 120 * 64 /
        // 127 = 60 for the second.
        const float first_depth = static_cast<float>(((param(2) & 0x7C) * 128) / 127);
        const float second_am = tremolo_depth(param(3));
        const float second_depth = static_cast<float>(((param(3) & 0xF8) * 64) / 127);
        p.tap_am_depth = {first_am, second_am, first_am, second_am};
        p.tap_depth = {first_depth, second_depth, first_depth, second_depth};
        // The two gains read the same curve from opposite ends, so 64 makes them equal. The value
        // must lie between 0 and 128, or 128 - balance would point in front of the table.
        const int64_t balance = param(4);
        const float x_gain = q15_scaled(rom().s16(mix_curve_table + 2 * (128 - balance)), 4.0f);
        const float y_gain = q15_scaled(rom().s16(mix_curve_table + 2 * balance), 4.0f);
        // Taps 0 and 2, moved by the first rotor's depth, take x_gain, and taps 1 and 3 take
        // y_gain. Each output hears one tap of each rotor: left gets 0 and 3, right gets 2 and 1.
        // The dry gains stay as the record set them.
        p.left_tap_gain = {x_gain, 0.0f, y_gain};
        p.right_tap_gain = {y_gain, x_gain, 0.0f};
        const int32_t f = param(11);
        p.path_a_filter_1 = scaled_biquad(rom(), filter_type::low_pass, 1, (f + x.oa) & 255, 64, x.qa);
        p.path_b_filter_1 = scaled_biquad(rom(), filter_type::high_pass, 1, (f + x.ob) & 255, 64, x.qb);
        p.path_a_filter_2 = scaled_biquad(rom(), filter_type::first_order_low_shelf, 4, param(6), param(7), 0);
        p.path_b_filter_2 = scaled_biquad(rom(), path_high_shelf, 4, param(8), param(9), 0);
        drive(code);
    }

    void variant_11() {
        const bool first_type = context.type_index == 1;
        apply_amp(first_type ? amp_a : amp_b);
        low_pass_tone(64, 7);
        rotary_taps(first_type ? 48 : 104);
    }
    void variant_12() {
        const uint16_t row = param(3);
        // Row 1 uses a built-in setting for its filters and any other row is read from the ROM;
        // the low-pass tone follows the row number in both cases.
        apply_amp(row == 1 ? amp_c : amp_row_setting(rom(), row));
        amp_row_tone(row);
        rotary_taps(112);
    }
    void variant_13() {
        const bool fourth_type = context.type_index == 4;
        apply_amp(fourth_type ? amp_d : amp_e);
        low_pass_tone(64, 8);
        two_rotor_taps(fourth_type ? crossover{-2, 10, 3, 15} : crossover{1, 10, -1, 13}, fourth_type ? 48 : 104);
    }
    void variant_14() {
        const uint16_t row = param(13);
        // Here row 3 is the one with a built-in setting, unlike row 1 in variant 12.
        apply_amp(row == 3 ? amp_f : amp_row_setting(rom(), row));
        amp_row_tone(row);
        two_rotor_taps({1, 10, -1, 13}, 112);
    }
};

using variant_routine = void (rotary_converter::*)();
constexpr int32_t first_variant = 11;
// The position in this table is the variant number minus first_variant, so new entries must keep
// that order.
constexpr std::array<variant_routine, 4> variant_routines = {
    &rotary_converter::variant_11, &rotary_converter::variant_12, &rotary_converter::variant_13,
    &rotary_converter::variant_14};

// Selector 0 counts as not connected. Otherwise bit 0 of block word 9 decides, and variants 13 and
// up take that word from its saved copy.
bool connection_flag(const effect_block_context& context) {
    if (context.selector == 0) return false;
    const uint16_t word = context.variant >= 13 ? context.saved_block_word_9 : context.block_word[9];
    return (word & 1) != 0;
}

}  // namespace

void distortion_rotary_flow::convert(const effect_block_context& context, distortion_rotary_params& params,
                                     effect_type_words& words) {
    // The words must be read before the variant routine, which replaces only the rate and phase
    // parts and keeps the other bits.
    read_type_record_words(context, words);
    load_type_table(context, params, fill_distortion_rotary_params);
    const int64_t routine = int64_t{context.variant} - first_variant;
    if (routine < 0 || routine >= int64_t(variant_routines.size())) return;
    rotary_converter converter{context, params, words, connection_flag(context)};
    (converter.*variant_routines[size_t(routine)])();
}

// Zeroing the memories makes the taps read silence until new samples reach them. The parameters
// are kept.
void distortion_rotary_flow::reset() {
    memory_a_.zero();
    memory_b_.zero();
    pre_filter_1_ = pre_filter_2_ = {};
    tone_1_ = tone_2_ = tone_3_ = path_a_1_ = path_a_2_ = path_b_1_ = path_b_2_ = {};
    drive_hold_ = 0.0f;
    held_control_ = {};
    write_pos_ = 0;
}

void distortion_rotary_flow::run_drive(const float* in_left, const float* in_right, float* out, int32_t frames) {
    const distortion_rotary_params& p = params_;
    const auto& g = p.stage_gains;
    const auto& w = p.tap_weights;
    for (int32_t j = 0; j < frames; ++j) {
        float x = truncate_24(p.input_mix[0] * in_left[j] + p.input_mix[1] * in_right[j]);
        x = run_first_order(p.pre_filter_2, pre_filter_2_, run_first_order(p.pre_filter_1, pre_filter_1_, x));
        // Four gains come before the first tap of the sum, and each of the other four is followed
        // by a tap. Truncating after every product is part of the result, so the gains cannot be
        // combined into one factor.
        float v = truncate_24(truncate_24(truncate_24(truncate_24(x * g[0]) * g[1]) * g[2]) * g[3]);
        float acc = v * w[0];
        for (size_t k = 1; k < 5; ++k) {
            v = truncate_24(v * g[k + 3]);
            acc = v * w[k] + acc;
        }
        x = truncate_24(acc * p.drive_level);
        x = run_biquad(p.tone_3, tone_3_, run_biquad(p.tone_2, tone_2_, run_biquad(p.tone_1, tone_1_, x)));
        // Returns the previous sample and keeps the new one, which delays the drive by one sample,
        // also across calls.
        out[j] = std::exchange(drive_hold_, x);
    }
}

// Needs at least one frame, because the last wave value is kept for the next call. It must run
// after this block has been written and before write_pos_ moves.
void distortion_rotary_flow::read_tap(size_t i, const float* wave, float* out, int32_t frames) {
    const distortion_rotary_params& p = params_;
    const float* memory = p.tap_memory[i] == 1 ? memory_b_.data() : memory_a_.data();
    // Stored delays of 0 and 1 both read one sample behind the write position.
    const uint32_t delay = p.tap_delay[i] < 2 ? 1u : static_cast<uint32_t>(p.tap_delay[i]);
    const float depth = p.tap_depth[i];
    const float am = p.tap_am_depth[i];
    for (int32_t j = 0; j < frames; ++j) {
        // The position follows the previous wave value, held over from the last call for the first
        // sample, while the level further down uses the current one.
        const float control = j == 0 ? held_control_[i] : wave[j - 1];
        const uint32_t at = write_pos_ + static_cast<uint32_t>(j) - delay;
        float x;
        if (depth == 0.0f) {
            x = truncate_24(memory[at & memory_mask]);
        } else {
            const float m = control * depth;
            // floor keeps the fraction in 0 to 1 for negative offsets too. m = 2.25 reads two
            // samples further back and blends 0.75 of that sample with 0.25 of the older one; m =
            // -0.5 gives whole = -1 and f = 0.5.
            const float whole = std::floor(m);
            const float f = m - whole;
            const uint32_t q = at - static_cast<uint32_t>(saturating_int32(whole));
            const float newer = memory[q & memory_mask];
            x = truncate_24(newer + (memory[(q - 1) & memory_mask] - newer) * f);
        }
        out[j] = (wave[j] * am) * x + x;
    }
    held_control_[i] = wave[frames - 1];
}

void distortion_rotary_flow::process(const float* in_left, const float* in_right, const effect_lfo_set& lfo,
                                     shared_memory_view, float* out_left, float* out_right, int32_t frames) {
    const distortion_rotary_params& p = params_;
    std::array<float, max_block_frames> z{}, a{}, b{};
    run_drive(in_left, in_right, z.data(), frames);
    for (int32_t j = 0; j < frames; ++j) {
        const auto k = size_t(j);
        a[k] = run_biquad(p.path_a_filter_2, path_a_2_,
                          run_biquad(p.path_a_filter_1, path_a_1_, truncate_24(z[k] * p.path_gain[0])));
        b[k] = run_biquad(p.path_b_filter_2, path_b_2_,
                          run_biquad(p.path_b_filter_1, path_b_1_, truncate_24(z[k] * p.path_gain[1])));
        // The whole block is written before any tap reads, so even a delay of 1 finds its sample.
        // A tap's total reach must not exceed memory_size minus frames, or this block would
        // already have overwritten what it should read.
        const uint32_t at = (write_pos_ + uint32_t(j)) & memory_mask;
        memory_a_[at] = round_delay_word(truncate_24(a[k] * p.a_to_memory_a));
        memory_b_[at] = round_delay_word(truncate_24(b[k] * p.b_to_memory_b));
    }
    std::array<std::array<float, max_block_frames>, 4> r{};
    for (size_t i = 0; i < 4; ++i) read_tap(i, lfo.wave[i], r[i].data(), frames);
    const auto& g = p.left_tap_gain;
    const auto& h = p.right_tap_gain;
    for (int32_t j = 0; j < frames; ++j) {
        const auto k = size_t(j);
        // The dry part is the filtered path signal, not the effect's input: path a on the left,
        // path b on the right. Tap 0 is heard only on the left and tap 1 only on the right.
        out_left[j] = truncate_24(((g[0] * r[0][k] + g[1] * r[2][k]) + g[2] * r[3][k]) + p.left_dry_gain * a[k]);
        out_right[j] = truncate_24(((h[0] * r[1][k] + h[2] * r[3][k]) + h[1] * r[2][k]) + p.right_dry_gain * b[k]);
    }
    // Left unmasked: the 32-bit wrap is a multiple of the memory size, so masking on access still
    // gives the right place.
    write_pos_ += static_cast<uint32_t>(frames);
}

}  // namespace smu2000::native_fx
