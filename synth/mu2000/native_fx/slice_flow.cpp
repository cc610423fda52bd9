/*
 * Chops a stereo signal with a repeating pattern read from tables in shared memory. The convert
 * side loads the type record, then, for one variant, uploads the gate, pan and depth shapes and
 * replaces most of the settings with values derived from the parameters. The process side filters
 * the input, advances a 24-bit phase once per frame and turns it into smoothed left, right and
 * depth gains through pattern_at. Those gains shape the filtered signal, which is then levelled
 * and mixed with its unshaped self. The table positions used for upload and the centres used for
 * lookup must be changed together.
 */
#include "synth/mu2000/native_fx/slice_flow.hpp"

#include <cmath>

#include "synth/mu2000/native_fx/converter_steps.hpp"
#include "synth/mu2000/native_fx/effect_type_record.hpp"
#include "synth/mu2000/native_fx/number_model.hpp"
#include "synth/mu2000/native_fx/stereo_lanes.hpp"

namespace smu2000::native_fx {
namespace {

constexpr int32_t slice_variant = 61;
constexpr int32_t shape_entries = 513;
// Bytes from one shape to the next in the ROM: 513 entries of two bytes.
constexpr int64_t shape_stride = 1026;
constexpr uint32_t pan_shapes = 1679324;
constexpr uint32_t depth_shapes = 1689584;
constexpr uint32_t depth_offset_words = 1674162;

using record_values = std::array<float, 96>;
using record_words = std::array<uint32_t, 32>;

// Each index triple is in the order b0, b1, a1, which is not the ascending order in which the
// record positions are passed.
stereo_first_order first_order_of(const record_values& v, std::array<size_t, 3> left, std::array<size_t, 3> right,
                                  float scale) {
    stereo_first_order f;
    f.b0 = {v[left[0]] * scale, v[right[0]] * scale};
    f.b1 = {v[left[1]] * scale, v[right[1]] * scale};
    f.a1 = {v[left[2]] * scale, v[right[2]] * scale};
    return f;
}

// Table centres are taken from the raw words because they are integer addresses; the rest comes
// from the float values. The factors 2, 4 and 16 are part of the stored scale, and the parameter
// conversions below repeat the 16 and 4 for the matrix, levels and mix.
void map_slice_record(slice_params& p, const record_values& v, const record_words& w) {
    p.input_gain = {2 * v[43], 2 * v[54]};
    p.input_filter_1 = first_order_of(v, {46, 44, 45}, {57, 55, 56}, 2);
    p.input_filter_2 = first_order_of(v, {49, 47, 48}, {60, 58, 59}, 4);
    p.chain_gain = {2 * v[65], 2 * v[66]};
    p.phase_step = v[19] / 32768.0f;
    p.scan_width = v[0] * 32768.0f;
    p.gate_centre = static_cast<int32_t>(w[1]);
    p.pan_centre = static_cast<int32_t>(w[3]);
    p.depth_centre = static_cast<int32_t>(w[5]);
    p.gate_centre_2 = static_cast<int32_t>(w[7]);
    p.depth_offset = v[8];
    p.gate_offset_2 = v[14];
    p.pan_scale = v[25];
    p.pan_total = v[32];
    p.depth_base = v[36];
    p.depth_scale = v[35];
    p.depth_filter = {2 * v[39], 2 * v[37], 2 * v[38]};
    p.gate_weight = v[40];
    p.gate_weight_2 = v[41];
    p.gate_floor = v[42];
    p.gain_filter = first_order_of(v, {53, 51, 52}, {64, 62, 63}, 2);
    p.matrix = {16 * v[72], 16 * v[73], 16 * v[74], 16 * v[75]};
    p.level_1 = {16 * v[79], 16 * v[81]};
    p.level_2 = {16 * v[82], 16 * v[84]};
    p.level_3 = {v[87], v[88]};
    p.dry = {4 * v[93], 4 * v[95]};
    p.wet = {4 * v[92], 4 * v[94]};
}

// The gate shape that pattern number p chooses, or 0 when p names none.
uint32_t gate_shape_for(uint16_t p) {
    if (p >= 5 && p <= 7) return 1677272;
    if (p >= 8 && p <= 10) return 1676246;
    if (p == 11) return 1675220;
    return 0;
}

void upload_shape(effect_type_words& words, const program_rom& rom, int32_t base, int64_t shape, int32_t first) {
    for (int32_t i = 0; i < shape_entries; ++i) {
        const int16_t w = rom.s16(shape + 2 * int64_t{i});
        // The word goes into the upper half of the 32-bit entry. Shifting it as unsigned keeps the
        // bit pattern of negative words, so -1 becomes 0xFFFF0000.
        upload_entry(words, base, first + i,
                     static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(w)) << 16));
    }
}

void set_slice_tables(const effect_block_context& context, effect_type_words& words, int32_t base) {
    const auto& param = context.param;
    uint32_t gate = gate_shape_for(param[0]);
    // A pattern number without a shape falls back on the type's default; if that has none either,
    // no gate is uploaded, while pan and depth still are.
    if (gate == 0) gate = gate_shape_for(context.param1_default);
    if (gate != 0) {
        upload_shape(words, context.rom, base, gate, 0);
        // The same gate is stored twice, since the second gate lookup has a centre of its own.
        upload_shape(words, context.rom, base, gate, 3072);
    }
    upload_shape(words, context.rom, base, pan_shapes + shape_stride * param[6], 1024);
    upload_shape(words, context.rom, base, depth_shapes + shape_stride * param[2], 2048);
}

// The ranges split at the same pattern numbers as gate_shape_for, so each gate shape has its own
// table of offsets.
uint32_t gate_offset_words(uint16_t p1) {
    if (p1 < 8) return 1673932;
    return p1 <= 10 ? 1673830 : 1673728;
}

void set_gate_and_depth(const effect_block_context& context, slice_params& p) {
    const program_rom& rom = context.rom;
    const auto& param = context.param;
    // Settings 0 to 49 subtract the second gate and those from 50 on add it, both indexing the
    // same offsets: 20 and 70 both read entry 20, with weights -1 and almost +1.
    const int64_t second_gate = param[1] < 50 ? param[1] : param[1] - 50;
    p.gate_offset_2 = rom.q15(gate_offset_words(param[0]) + 2 * second_gate);
    p.gate_weight_2 = param[1] < 50 ? -1.0f : 32767.0f / 32768.0f;
    p.gate_floor = rom.q15(mix_curve_table + 2 * (int64_t{param[5]} + 1));
    p.phase_step = 24347.0f / 1073741824.0f;
    const int32_t base = 258 * int32_t{param[3]};
    p.depth_base = q15_scaled(base, 1.0f);
    // For a base within 0 to 32767 the exclusive or gives 32767 - base, so depth moves between the
    // base and full scale. Parameter 127 gives base 32766 and scale word 1, which leaves almost no
    // modulation.
    p.depth_scale = q15_scaled(base ^ 32767, 1.0f);
    p.depth_offset = rom.q15(depth_offset_words + 2 * int64_t{param[8]});
}

void set_matrix_and_levels(const effect_block_context& context, slice_params& p) {
    const program_rom& rom = context.rom;
    const auto& param = context.param;
    // The two reads mirror each other around entry 64, so a setting of 64 gives equal terms and 0
    // reads entries 0 and 128. The shift by 4 undoes the factor 16 and drops the low four bits.
    const int32_t a = rom.s16(mix_curve_table + 2 * int64_t{param[4]});
    const int32_t c = rom.s16(mix_curve_table + 2 * (128 - int64_t{param[4]}));
    p.matrix[0] = p.matrix[3] = 16.0f * static_cast<float>(c >> 4) / 32768.0f;
    p.matrix[1] = p.matrix[2] = 16.0f * static_cast<float>(a >> 4) / 32768.0f;
    // Runs from 2160 at parameter 0 to 32767 at 127.
    const int32_t r = 241 * int32_t{param[7]} + 2160;
    const float level = 16.0f * static_cast<float>(r) / 32768.0f;
    p.level_1.fill(level);
    p.level_2.fill(level);
    // 4665600 is 2160 squared, so level_3 cancels the growth of level_1 times level_2. At
    // parameter 0 it is close to 1; at 127 the ratio is about 230 and the word about 142, leaving
    // the overall gain near 1.11 in both cases. What changes is how hot the signal runs between
    // the stages.
    const auto square = static_cast<float>(static_cast<double>(r) * r);
    p.level_3.fill(q15(saturating_low_16(32767.0f / (square / 4665600.0f))));
}

void set_filters_and_balance(const effect_block_context& context, slice_params& p) {
    const program_rom& rom = context.rom;
    const auto& param = context.param;
    const first_order_stage smooth = scaled_first_order(rom, filter_type::first_order_low_pass, 1, 34, 64);
    p.depth_filter = smooth;
    p.gain_filter.set_both(smooth);
    p.input_filter_1.set_both(scaled_first_order(rom, filter_type::first_order_low_shelf, 1, param[12], param[13]));
    p.input_filter_2.set_both(scaled_first_order(rom, filter_type::first_order_high_shelf, 2, param[14], param[15]));
    const mix_gains gains = dry_wet_gains(context, param[9]);
    p.dry.fill(4.0f * gains.dry / 32768.0f);
    p.wet.fill(4.0f * gains.wet / 32768.0f);
}

// Relies on the record having been loaded first: the input and chain gains, scan width, first gate
// weight and pan scale and total are not set here and keep their record values.
void convert_slice(const effect_block_context& context, slice_params& p, effect_type_words& words) {
    const int32_t base = coefficient_base_for(context.selector, context.block_class);
    set_slice_tables(context, words, base);
    // Each shape has 513 entries, so its middle lies 256 past its start; the starts are 0, 1024,
    // 2048 and 3072, as in set_slice_tables.
    p.gate_centre = base + 256;
    p.pan_centre = base + 1280;
    p.depth_centre = base + 2304;
    p.gate_centre_2 = base + 3328;
    set_gate_and_depth(context, p);
    set_matrix_and_levels(context, p);
    set_filters_and_balance(context, p);
}

// Into [-1, 1): the phase distance of an offset lookup wraps around the pattern.
float wrap_phase(float u) {
    // For example 1.25 becomes -0.75 and -1.5 becomes 0.5.
    return u - 2.0f * floor_serial((u + 1.0f) * 0.5f);
}

// The interpolated read of the shared memory between two entries. Positions within the float's whole range take
// index and fraction from one conversion; larger ones and NaN saturate as the index register does.
inline float look(shared_memory_view m, float x) {
    int64_t k = 0;
    float whole = 0;
    if (std::fabs(x) < 8388608.0f) {
        const auto t = static_cast<int32_t>(x);
        // The cast rounds toward zero, so negative positions with a fraction need one less to
        // reach the floor: -2.25 casts to -2, becomes -3 and leaves a fraction of 0.75.
        k = t - (static_cast<float>(t) > x ? 1 : 0);
        whole = static_cast<float>(k);
    } else {
        whole = std::floor(x);
        k = saturating_int32(whole);
    }
    // k is 64 bits wide, so k + 1 cannot overflow even after saturation, and the view returns 0
    // for entries outside the memory.
    const float a = m.read(k);
    return truncate_24_serial(a + (m.read(k + 1) - a) * (x - whole));
}

}  // namespace

void slice_flow::convert(const effect_block_context& context, slice_params& params, effect_type_words& words) {
    read_type_record_words(context, words);
    load_type_table(context, params, map_slice_record);
    if (context.variant == slice_variant) convert_slice(context, params, words);
}

// Clears the signal state and restarts the pattern at phase 0, the middle of the scan; the
// parameters stay.
void slice_flow::reset() {
    input_filter_1_ = input_filter_2_ = gain_filter_ = {};
    depth_filter_ = {};
    phase_ = 0;
}

// Must run exactly once per frame, in order, because it advances the gain and depth filter
// histories as well as reading the tables.
slice_flow::envelopes slice_flow::pattern_at(float phase, shared_memory_view m) {
    const slice_params& p = params_;
    const float scan = p.scan_width * phase;
    const float g1 = look(m, scan + static_cast<float>(p.gate_centre));
    // The offset can push the phase out of [-1, 1), so it is wrapped before scaling; the unshifted
    // scan above needs no wrap.
    const float g2 = look(m, p.scan_width * wrap_phase(phase - p.gate_offset_2) + static_cast<float>(p.gate_centre_2));
    // The floor is added after the clamp, so it also lifts the parts where the gate is closed.
    const float gate = truncate_24_serial(
        clamp_unipolar(g2 * p.gate_weight_2 + truncate_24_serial(g1 * p.gate_weight)) + p.gate_floor);
    const float pan_left = look(m, scan + static_cast<float>(p.pan_centre)) * p.pan_scale;
    // The right share is what the left leaves of the total, so one table moves the sound between
    // the sides.
    const float pan_right = p.pan_total - pan_left;
    const float shape = look(m, p.scan_width * wrap_phase(phase - p.depth_offset) + static_cast<float>(p.depth_centre));
    const float depth = truncate_24_serial(shape * p.depth_scale + p.depth_base);
    // Every register word lies below 2^16, where the packed floor is exact.
    const float held = floor_to_q15_packed(gate);
    envelopes e;
    e.left = run_first_order(p.gain_filter.channel(0), gain_filter_[0], truncate_24_serial(held * pan_left));
    e.right = run_first_order(p.gain_filter.channel(1), gain_filter_[1], truncate_24_serial(held * pan_right));
    e.depth = run_first_order(p.depth_filter, depth_filter_, depth);
    return e;
}

// Both channels' input chains and output gains step side by side, one lane each; the pattern between them is
// shared.
void slice_flow::process(const float* in_left, const float* in_right, const effect_lfo_set&,
                         shared_memory_view shared_memory, float* out_left, float* out_right, int32_t frames) {
    const slice_params& p = params_;
    // 2^23 register steps make up a phase of 1, so a full cycle from -1 to 1 takes 2^24. The
    // converted step of 24347 / 2^30 comes to about 190.2 register steps per frame.
    const double step = 8388608.0 * double{p.phase_step};
    const stereo_lanes input_gain = lanes_of(p.input_gain), chain_gain = lanes_of(p.chain_gain);
    const first_order_lanes input_filter_1(p.input_filter_1), input_filter_2(p.input_filter_2);
    first_order_history_lanes history_1(input_filter_1_[0], input_filter_1_[1]);
    first_order_history_lanes history_2(input_filter_2_[0], input_filter_2_[1]);
    // Each output takes its own channel through the left gain by the first matrix term, the right gain by the second.
    const stereo_lanes by_left_gain = lanes_of(p.matrix[0], p.matrix[2]);
    const stereo_lanes by_right_gain = lanes_of(p.matrix[1], p.matrix[3]);
    const stereo_lanes level_1 = lanes_of(p.level_1), level_2 = lanes_of(p.level_2), level_3 = lanes_of(p.level_3);
    const stereo_lanes dry = lanes_of(p.dry), wet = lanes_of(p.wet);
    const auto q = [](stereo_lanes x) { return truncate_24(x); };
    for (int32_t k = 0; k < frames; ++k) {
        stereo_lanes c = q(lanes_of(in_left[k], in_right[k]) * input_gain);
        c = run_first_order(input_filter_2, history_2, run_first_order(input_filter_1, history_1, c));
        c = q(c * chain_gain);
        // The phase is read before it advances, so the first frame after a reset uses phase 0.
        const float phase = static_cast<float>(phase_) * step_24;
        // A 24-bit register: the truncated sum keeps its low 24 bits with the sign of bit 23.
        const auto next = static_cast<uint32_t>(saturating_int32(static_cast<double>(phase_) + step));
        // Shifting up and back extends the sign: 8388600 + 190 = 8388790 becomes -8388426, which
        // continues the cycle from its start.
        phase_ = static_cast<int32_t>((next & 0xFFFFFFu) << 8) >> 8;
        const envelopes e = pattern_at(phase, shared_memory);
        const stereo_lanes gl = both_lanes(floor_to_q15_packed(e.left)), gr = both_lanes(floor_to_q15_packed(e.right));
        stereo_lanes y = q(by_left_gain * q(gl * c) + by_right_gain * q(gr * c));
        // The truncation after each factor is part of the result, so the levels cannot be merged
        // into one gain.
        y = q(q(q(q(y * both_lanes(floor_to_q15_packed(e.depth))) * level_1) * level_2) * level_3);
        // The dry part is the filtered and scaled input, not the raw one.
        y = q(dry * c + wet * y);
        out_left[k] = left_lane(y);
        out_right[k] = right_lane(y);
    }
    // The input histories were held in local lanes during the loop and must be written back for
    // the next call to continue from them; pattern_at works on its members directly.
    history_1.store(input_filter_1_[0], input_filter_1_[1]);
    history_2.store(input_filter_2_[0], input_filter_2_[1]);
}

}  // namespace smu2000::native_fx
