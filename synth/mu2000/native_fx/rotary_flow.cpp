/*
 * Converts and runs an effect in which two filtered paths feed two delay memories read by four
 * swept, amplitude-modulated taps. Conversion fills all settings from a type record, then one of
 * five variant converters overrides some of them. take_params derives per-path filters, LFO shapes
 * and tap switches, which process relies on, so it must run after each parameter change. In
 * process the inputs are mixed into paths a and b, filtered, written to the memories and read back
 * by the taps; each output adds its own filtered path to a mix of three taps.
 */
#include "synth/mu2000/native_fx/rotary_flow.hpp"

#include "synth/mu2000/native_fx/effect_type_record.hpp"
#include "synth/mu2000/native_fx/filter_design.hpp"
#include "synth/mu2000/native_fx/system_type_record.hpp"
#include "synth/mu2000/native_fx/type_directories.hpp"

namespace smu2000::native_fx {
namespace {

using values_t = std::array<float, 96>;
using words_t = std::array<uint32_t, 32>;

// Positive full scale of a signed 16-bit fraction, which can hold -1 exactly but not +1.
const float near_unity = 32767.0f / 32768.0f;

// A tap reads the memory whose write address is nearer behind it; a tie reads memory A.
void place_tap(rotary_params& params, size_t tap, uint32_t address, uint32_t write_a, uint32_t write_b) {
    // Both distances wrap at 65536. With address 0x0010, write_a 0xFFF0 and write_b 0x8000, da is
    // 0x20 and db is 0x8010, so the tap reads memory A with a delay of 32 samples.
    const uint32_t da = (address - write_a) & 0xFFFF;
    const uint32_t db = (address - write_b) & 0xFFFF;
    const bool b = db < da;
    params.tap_delay[tap] = static_cast<int32_t>(b ? db : da);
    params.tap_memory[tap] = b ? 1 : 0;
}

// In the two-value filter and input fields, index 0 is path a and index 1 is path b. Every value
// set here is only a starting point that the variant converters may replace.
void fill_rotary_params(rotary_params& params, const values_t& f, const words_t& w) {
    params.input_left = {2 * f[23], 2 * f[42]};
    params.input_right = {2 * f[24], 2 * f[41]};
    params.pre_b1 = {2 * f[25], 2 * f[43]};
    params.pre_a1 = {2 * f[27], 2 * f[45]};
    params.pre_b0 = {2 * f[29], 2 * f[47]};
    params.mid_b1 = {2 * f[30], 2 * f[48]};
    params.mid_b2 = {2 * f[31], 2 * f[49]};
    params.mid_a1 = {2 * f[32], 2 * f[50]};
    params.mid_a2 = {2 * f[33], 2 * f[51]};
    params.mid_b0 = {2 * f[34], 2 * f[52]};
    params.post_b1 = {16 * f[35], 16 * f[53]};
    params.post_a1 = {16 * f[37], 16 * f[55]};
    params.post_b0 = {16 * f[39], 16 * f[57]};
    params.a_to_memory_a = f[59];
    params.b_to_memory_a = f[60];
    params.b_to_memory_b = f[64];
    const std::array<uint32_t, 4> address = {w[1], w[4], w[6], w[8]};
    for (size_t tap = 0; tap < 4; ++tap) place_tap(params, tap, address[tap], w[21], w[22]);
    // The factor 32768 turns a fraction into a sweep in samples, the unit in which read_tap uses
    // it.
    params.tap_depth = {32768 * f[0], 32768 * f[7], 32768 * f[13], 32768 * f[21]};
    params.tap_am_depth = {f[9], f[18], f[61], f[65]};
    params.shape_offset = {2 * f[8], 2 * f[80], 2 * f[81], 2 * f[79]};
    params.shape_scale = {2 * f[12], 2 * f[83], 2 * f[84], 2 * f[82]};
    params.shape_linear = {16 * f[76], 16 * f[1], 16 * f[4], 16 * f[15]};
    params.shape_cubic = {f[77], f[2], f[5], f[16]};
    params.shape_bias = {f[78], f[3], f[6], f[17]};
    // The three left gains belong to taps 0, 1 and 2, the three right gains to taps 1, 2 and 3.
    // Right index i therefore means tap i + 1, here and wherever these arrays are used.
    params.left_tap_gain = {f[69], f[70], f[71]};
    params.right_tap_gain = {f[73], f[74], f[75]};
    params.dry_gain = {4 * f[85], 4 * f[87]};
    params.wet_gain = {4 * f[86], 4 * f[88]};
}

// Pitch depth of a parameter: rounded down to a multiple of 4 and scaled by 128/127.
float depth_code(uint16_t v) {
    // The mask also drops bit 7 and above, so 130 gives 0, while 127 gives 124 * 128 / 127 = 124.
    return float(((v & 0x7C) * 128) / 127);
}

float depth_from_6_bits(int32_t c) {
    // Equals depth_code's scaling of 4 * c, but a 6-bit c reaches twice as far: 31 gives 124 and
    // 63 gives 253.
    return float((c * 512) / 127);
}

// Tremolo depth: the parameter's low byte as a signed value, 0 to -1 over 0 to 127; the 16-bit word saturates.
float tremolo_depth(uint16_t v) {
    const int32_t s = static_cast<int8_t>(static_cast<uint8_t>(v));
    // A value of 64 gives -16512 / 32768, about -0.504. The limit matters only for a low byte of
    // 0x80 (-128), where the quotient 33026 would not fit in 16 bits.
    return float(std::min((-32768 * s) / 127, 32767)) / 32768.0f;
}

int16_t mix_entry(const program_rom& rom, int64_t k) {
    return rom.s16(mix_curve_table + 2 * k);
}

// Writes one rate into the first count LFO words, so those LFOs run at the same speed. Only the
// low byte of p selects the rate.
void set_rate(effect_type_words& words, const program_rom& rom, uint16_t p, size_t count) {
    const uint8_t rate = lfo_rate_code(rom, p & 0xFF);
    for (size_t k = 0; k < count; ++k) words.lfo_word[k] = with_rate_code(words.lfo_word[k], rate);
}

void set_phase(effect_type_words& words, const program_rom& rom, size_t k, int64_t v) {
    const uint32_t code = rom.u8(lfo_phase_table + v);
    // The phase occupies the top four bits; the lower twelve are kept, so a rate set earlier by
    // set_rate isn't disturbed by whatever lies in the phase field.
    words.lfo_word[k] = static_cast<uint16_t>((words.lfo_word[k] & 0x0FFFu) | (code << 12));
}

uint8_t type_level(const effect_block_context& context) {
    const uint32_t table = context.selector != 0 ? variation_level_table : insertion_level_table;
    return context.rom.u8(table + int64_t{level_table_stride} * context.alt_kind + context.alt_type_index);
}

void dry_wet_from_p10(const effect_block_context& context, rotary_params& params) {
    const mix_gains g = dry_wet_gains(context, context.param[9]);
    const float dry = 4.0f * float(g.dry) / 32768.0f;
    const float wet = 4.0f * float(g.wet) / 32768.0f;
    params.dry_gain = {dry, dry};
    params.wet_gain = {wet, wet};
}

void type_wet_level(const effect_block_context& context, rotary_params& params) {
    // The level byte becomes the upper half of a signed 16-bit word: 64 gives 16384 and a gain of
    // 2.0, while 128 and above turn negative.
    const float wet = 4.0f * float(static_cast<int16_t>(type_level(context) << 8)) / 32768.0f;
    params.wet_gain = {wet, wet};
}

// Arguments of one filter design. shift says by how many powers of two the 16-bit coefficients are
// scaled down, which sets their range.
struct stage_design {
    filter_type type;
    int32_t shift;
    int32_t frequency;
    int32_t gain;
    int32_t q;
};

std::array<float, 5> design_stage(const program_rom& rom, const stage_design& d) {
    std::array<int16_t, 5> r{};
    biquad_coefficients(r, rom, d.type, d.shift, d.frequency, d.gain, d.q);
    // Undoes the shift: with shift 1 a stored 16384 becomes 1.0 and the range is about -2 to 2;
    // with shift 4 the same 16384 becomes 8.0.
    const float scale = float(1 << d.shift) / 32768.0f;
    return {r[0] * scale, r[1] * scale, r[2] * scale, r[3] * scale, r[4] * scale};
}

// Coefficients arrive in the order b0, b1, b2, a1, a2. First-order stages skip c[2] and c[4], so
// only set_mid takes all five.
void set_pre(rotary_params& params, size_t path, const std::array<float, 5>& c) {
    params.pre_b0[path] = c[0], params.pre_b1[path] = c[1], params.pre_a1[path] = c[3];
}
void set_post(rotary_params& params, size_t path, const std::array<float, 5>& c) {
    params.post_b0[path] = c[0], params.post_b1[path] = c[1], params.post_a1[path] = c[3];
}
void set_mid(rotary_params& params, size_t path, const std::array<float, 5>& c) {
    params.mid_b0[path] = c[0], params.mid_b1[path] = c[1], params.mid_b2[path] = c[2];
    params.mid_a1[path] = c[3], params.mid_a2[path] = c[4];
}

void low_high_eq(const effect_block_context& context, rotary_params& params) {
    const auto& p = context.param;
    const auto low = design_stage(context.rom, {filter_type::first_order_low_shelf, 1, p[5], p[6], 0});
    const auto high = design_stage(context.rom, {filter_type::first_order_high_shelf, 4, p[7], p[8], 0});
    // Both paths get identical shelves, so the equaliser treats a and b alike.
    for (size_t path = 0; path < 2; ++path) set_pre(params, path, low), set_post(params, path, high);
}

void mid_eq(const effect_block_context& context, rotary_params& params) {
    const auto& p = context.param;
    const auto mid = design_stage(context.rom, {filter_type::peaking, 1, p[10], p[11], p[12]});
    for (size_t path = 0; path < 2; ++path) set_mid(params, path, mid);
}

void convert_rotary_27(const effect_block_context& context, rotary_params& params, effect_type_words& words) {
    const auto& p = context.param;
    set_rate(words, context.rom, p[0], 4);
    // The depth stops growing at p[1] = 32, where 65536 * 32 / 127 = 16513 gives about -0.504. The
    // pitch depth below has no such stop. Tap 2 keeps the amplitude depth of the record.
    const float am = -float((65536 * std::min<int32_t>(p[1], 32)) / 127) / 32768.0f;
    params.tap_am_depth[0] = params.tap_am_depth[1] = params.tap_am_depth[3] = am;
    params.tap_depth.fill(depth_code(p[1]));
    low_high_eq(context, params);
    mid_eq(context, params);
    dry_wet_from_p10(context, params);
}

void convert_rotary_28(const effect_block_context& context, rotary_params& params, effect_type_words& words) {
    const auto& p = context.param;
    const program_rom& rom = context.rom;
    set_rate(words, rom, p[0], 4);
    // The two phases are offsets from p[11] that wrap at 256: with p[11] = 254 the first index is
    // 258 & 255 = 2. They shift the LFOs against word 0, whose phase stays as loaded.
    set_phase(words, rom, 1, (int64_t{p[11]} + 4) & 255);
    set_phase(words, rom, 2, (int64_t{p[11]} + 64) & 255);
    params.tap_am_depth[0] = params.tap_am_depth[1] = tremolo_depth(p[1]);
    params.tap_depth[0] = params.tap_depth[1] = depth_code(p[1]);
    params.tap_am_depth[2] = params.tap_am_depth[3] = tremolo_depth(p[2]);
    // Coarser and about half as deep as depth_code: 127 is masked to 120 and gives 120 * 64 / 127
    // = 60 samples.
    params.tap_depth[2] = params.tap_depth[3] = float(((p[2] & 0xF8) * 64) / 127);
    // Balance: taps 0 and 1 (the first pair) against taps 2 and 3; tap 1's left and tap 2's right gains stay.
    params.left_tap_gain[0] = params.right_tap_gain[0] = float(mix_entry(rom, 128 - int64_t{p[3]})) / 32768.0f;
    // The two curve indexes mirror each other, so p[3] = 64 reads entry 64 for both pairs and
    // gives equal gains.
    params.left_tap_gain[2] = params.right_tap_gain[2] = float(mix_entry(rom, p[3])) / 32768.0f;
    type_wet_level(context, params);
    // A low-pass and a high-pass at one frequency split the two paths into the horn and the drum.
    set_pre(params, 0, design_stage(rom, {filter_type::first_order_low_pass, 1, p[10], 64, 7}));
    set_pre(params, 1, design_stage(rom, {filter_type::first_order_high_pass, 1, p[10], 64, 7}));
    // The middle stages are fixed for this variant, without parameters. Each path then gets one
    // shelf: p[5] and p[6] shape the low-passed path 0, p[7] and p[8] the high-passed path 1.
    set_mid(params, 0, design_stage(rom, {filter_type::high_pass, 1, 8, 64, 7}));
    set_mid(params, 1, design_stage(rom, {filter_type::peaking, 1, 45, 70, 10}));
    set_post(params, 0, design_stage(rom, {filter_type::first_order_low_shelf, 4, p[5], p[6], 0}));
    set_post(params, 1, design_stage(rom, {filter_type::first_order_high_shelf, 4, p[7], p[8], 0}));
}

// Shared by variants 29 and 30. It sets LFO words 0 and 1 and taps 0 and 3, which belong together
// because process drives tap 0 with wave 0 and tap 3 with wave 1. The sweep depth c comes from the
// caller.
void convert_rotary_common(const effect_block_context& context, rotary_params& params, effect_type_words& words,
                           int32_t c) {
    const auto& p = context.param;
    set_rate(words, context.rom, p[0], 2);
    params.tap_am_depth[0] = params.tap_am_depth[3] = tremolo_depth(p[1]);
    params.tap_depth[0] = params.tap_depth[3] = depth_from_6_bits(c);
    type_wet_level(context, params);
    low_high_eq(context, params);
    mid_eq(context, params);
}

void convert_rotary_29(const effect_block_context& context, rotary_params& params, effect_type_words& words,
                       const words_t& w) {
    const auto& p = context.param;
    convert_rotary_common(context, params, words, (p[2] >> 2) & 63);
    set_phase(words, context.rom, 1, p[13] & 0xFF);
    const bool mono = p[14] != 0;
    // With p[14] set, memory A receives path a alone; otherwise it receives half of each path, so
    // that two full-scale paths add up to no more than full scale.
    params.a_to_memory_a = mono ? near_unity : 0.5f;
    params.b_to_memory_a = mono ? 0.0f : 0.5f;
    const uint32_t x = w[21];
    // The write address of memory B also depends on p[14], so all four taps must be placed again.
    // With it set, tap 3 sits at 0x401, one word behind B's 0x400; otherwise it sits one word
    // behind A.
    const uint32_t y = mono ? 0x400 : 0;
    place_tap(params, 0, w[1], x, y);
    place_tap(params, 1, w[4], x, y);
    place_tap(params, 2, w[6], x, y);
    place_tap(params, 3, mono ? 0x401 : x + 1, x, y);
}

void convert_rotary_30(const effect_block_context& context, rotary_params& params, effect_type_words& words) {
    const auto& p = context.param;
    // Only modes 3 and 4 sweep the delay. The others pass depth 0, which makes read_tap use a
    // fixed delay and leaves just the amplitude modulation.
    const bool modulated = p[3] == 3 || p[3] == 4;
    convert_rotary_common(context, params, words, modulated ? (p[2] >> 2) & 63 : 0);
    static constexpr std::array<std::array<int32_t, 2>, 5> phase_pairs = {
        {{64, 124}, {84, 64}, {64, 84}, {94, 64}, {64, 94}}};
    // Modes above 4 fall back to the first phase pair, which keeps the index inside the table.
    const size_t i = p[3] < 5 ? p[3] : 0;
    set_phase(words, context.rom, 0, phase_pairs[i][0]);
    set_phase(words, context.rom, 1, phase_pairs[i][1]);
    const bool sine_like = p[3] < 5;
    for (size_t tap : {size_t{0}, size_t{3}}) {
        // Modes 0 to 4 use 0.75 with a cubic term of -0.25, a curve that flattens out towards v =
        // 1 and v = -1. Other modes use a slope ten times as steep without a cubic term, so it is
        // left to the clamp in control_row to limit the swing.
        params.shape_linear[tap] = sine_like ? 1536.0f * 16.0f / 32768.0f : 7.5f;
        params.shape_cubic[tap] = sine_like ? -8192.0f / 32768.0f : 0.0f;
    }
}

void convert_rotary_31(const effect_block_context& context, rotary_params& params, const words_t& w) {
    const auto& p = context.param;
    const uint32_t n = delay_samples(context.rom, p[0]);
    // The extra sample keeps the delay at 1 or more even when n is 0; take_params switches off a
    // tap whose delay is 0.
    place_tap(params, 0, w[21] + n + 1, w[21], w[22]);
    place_tap(params, 3, w[21] + n + 1, w[21], w[22]);
    const bool inverted_left = p[1] == 1;
    // These are tap 0 on the left and tap 3 on the right. One of them always has the opposite
    // sign, and p[1] == 1 chooses the left.
    params.left_tap_gain[0] = inverted_left ? -1.0f : near_unity;
    params.right_tap_gain[2] = inverted_left ? near_unity : -1.0f;
    low_high_eq(context, params);
    dry_wet_from_p10(context, params);
}

void make_rotary_params(const effect_block_context& context, rotary_params& params, effect_type_words& words) {
    // The words are read first because the converters edit the LFO words in place. The switch runs
    // inside the load callback, after fill_rotary_params, so overrides win, and it still has the
    // raw addresses in w for place_tap. Other variants keep the record's settings.
    read_type_record_words(context, words);
    load_type_table(context, params, [&](rotary_params& out, const values_t& f, const words_t& w) {
        fill_rotary_params(out, f, w);
        switch (context.variant) {
            case 27:
                return convert_rotary_27(context, out, words);
            case 28:
                return convert_rotary_28(context, out, words);
            case 29:
                return convert_rotary_29(context, out, words, w);
            case 30:
                return convert_rotary_30(context, out, words);
            case 31:
                return convert_rotary_31(context, out, w);
            default:
                return;
        }
    });
}

}  // namespace

rotary_flow::rotary_flow() : memory_a_(memory_words), memory_b_(memory_words) {}

void rotary_flow::convert(const effect_block_context& context, rotary_params& params, effect_type_words& words) {
    make_rotary_params(context, params, words);
}

// Rebuilds everything derived from the parameters. Filter histories, held controls and memories
// stay, so the sound continues across a change.
void rotary_flow::take_params(const rotary_params& params) {
    params_ = params;
    const auto& p = params;
    for (size_t path = 0; path < 2; ++path) {
        filters_[path].pre = {p.pre_b0[path], p.pre_b1[path], p.pre_a1[path]};
        filters_[path].mid = {p.mid_b0[path], p.mid_b1[path], p.mid_b2[path], p.mid_a1[path], p.mid_a2[path]};
        filters_[path].post = {p.post_b0[path], p.post_b1[path], p.post_a1[path]};
    }
    for (size_t i = 0; i < 4; ++i) {
        lfo_shape_[i].set(p.shape_offset[i], p.shape_scale[i], p.shape_linear[i], p.shape_cubic[i], p.shape_bias[i]);
    }
    // A tap counts as on only with a delay above 0 and a nonzero gain on some output. Tap 0 feeds
    // only the left and tap 3 only the right, while taps 1 and 2 feed both.
    const auto& d = p.tap_delay;
    const auto& l = p.left_tap_gain;
    const auto& r = p.right_tap_gain;
    // A NaN gain counts as sounding.
    tap_on_[0] = d[0] > 0 && l[0] != 0.0f;
    tap_on_[1] = d[1] > 0 && (l[1] != 0.0f || r[0] != 0.0f);
    tap_on_[2] = d[2] > 0 && (l[2] != 0.0f || r[1] != 0.0f);
    tap_on_[3] = d[3] > 0 && r[2] != 0.0f;
}

// Clears signal state only; parameters and what take_params derived from them remain, so process
// can go on without a new take_params.
void rotary_flow::reset() {
    memory_a_.zero();
    memory_b_.zero();
    pre_history_ = {};
    post_history_ = {};
    mid_history_ = {};
    held_control_ = {};
    write_pos_ = 0;
}

// Filters one path in place: first-order, biquad, first-order, each as its own pass over the
// block. Every stage feeds its truncated output back, so the rounding is part of the recursion,
// and the bracketing fixes the order of the float additions.
void rotary_flow::filter_path(size_t path, float* x, int32_t frames) {
    const path_filters& f = filters_[path];
    stage_history& pre = pre_history_[path];
    for (int32_t j = 0; j < frames; ++j) {
        const float y = truncate_24((f.pre[0] * x[j] + f.pre[1] * pre.x1) + f.pre[2] * pre.y1);
        // The input must reach the history before x[j] is overwritten with the output.
        pre.x1 = x[j], pre.y1 = y, x[j] = y;
    }
    stage_history& mid = mid_history_[path];
    const auto& q = f.mid;
    for (int32_t j = 0; j < frames; ++j) {
        const float y = truncate_24((((q[0] * x[j] + q[1] * mid.x1) + q[2] * mid.x2) + q[3] * mid.y1) + q[4] * mid.y2);
        mid.x2 = mid.x1, mid.x1 = x[j], mid.y2 = mid.y1, mid.y1 = y, x[j] = y;
    }
    stage_history& post = post_history_[path];
    for (int32_t j = 0; j < frames; ++j) {
        const float y = truncate_24((f.post[0] * x[j] + f.post[1] * post.x1) + f.post[2] * post.y1);
        post.x1 = x[j], post.y1 = y, x[j] = y;
    }
}

// The control value at frame j is the shaped waveform of frame j - 1.
void rotary_flow::control_row(size_t tap, const float* wave, float* c, int32_t frames) {
    const control_shape& shape = lfo_shape_[tap];
    float previous = held_control_[tap];
    for (int32_t j = 0; j < frames; ++j) {
        c[j] = previous;
        const float e = wave[j];
        // An identity shape passes the waveform on unchanged. Otherwise v = (2e + c0) * c1 goes
        // through c2 * v + c3 * v^3 + c4. With c0 = -1, c1 = 1, c2 = 0.75, c3 = -0.25 and c4 =
        // 0.5, e = 0 gives 0 and e = 1 gives 1.
        if (shape.identity) {
            previous = e;
        } else {
            const float u = truncate_24((e + e) + shape.c0);
            const float v = truncate_24(u * shape.c1);
            previous = clamp_unipolar(truncate_24(shape.c2 * v) + (((shape.c3 * v) * v) * v + shape.c4));
        }
    }
    // Carries the last shaped value into the next block, so block borders don't affect the
    // one-frame lag.
    held_control_[tap] = previous;
}

void rotary_flow::read_tap(size_t tap, const float* c, float* r, int32_t frames) const {
    // A silent tap still fills its row, because the output mix reads all four rows.
    if (!tap_on_[tap]) {
        std::fill(r, r + frames, 0.0f);
        return;
    }
    const aligned_buffer& m = params_.tap_memory[tap] != 0 ? memory_b_ : memory_a_;
    // Address of the sample read at frame 0 without sweep; unsigned wrap-around and the mask make
    // a start before the beginning of the memory harmless.
    const uint32_t start = write_pos_ - static_cast<uint32_t>(params_.tap_delay[tap]);
    const float depth = params_.tap_depth[tap];
    const float am = params_.tap_am_depth[tap];
    for (int32_t j = 0; j < frames; ++j) {
        float x = 0;
        if (depth == 0.0f) {
            x = truncate_24(m[(start + uint32_t(j)) & memory_mask]);
        } else {
            // The sweep lengthens the delay in samples. A sweep of 2.25 gives k = 2 and f = 0.25,
            // so the result is three quarters of the sample 2 further back and one quarter of the
            // one 3 further back.
            const float sweep = c[j] * depth;
            const float k = std::floor(sweep);
            const float f = sweep - k;
            const uint32_t p = start + uint32_t(j) - static_cast<uint32_t>(saturating_int32(k));
            const float newer = m[p & memory_mask];
            x = truncate_24(newer + (m[(p - 1) & memory_mask] - newer) * f);
        }
        // Scales the sample by 1 + c * am: with am = -0.504 the gain falls from 1 at c = 0 to
        // about 0.496 at c = 1.
        r[j] = truncate_24(x + (c[j] * am) * x);
    }
}

void rotary_flow::process(const float* in_left, const float* in_right, const effect_lfo_set& lfo, shared_memory_view,
                          float* out_left, float* out_right, int32_t frames) {
    // The work arrays hold max_block_frames, so a longer request is cut and the remaining output
    // frames are left unwritten.
    frames = std::min(frames, max_block_frames);
    const auto& p = params_;
    float a[max_block_frames], b[max_block_frames];
    for (int32_t j = 0; j < frames; ++j) {
        a[j] = truncate_24(p.input_left[0] * in_left[j] + p.input_right[0] * in_right[j]);
        b[j] = truncate_24(p.input_left[1] * in_left[j] + p.input_right[1] * in_right[j]);
    }
    filter_path(0, a, frames);
    filter_path(1, b, frames);
    // The whole block is stored before the taps read, so a tap with a delay shorter than the block
    // finds samples of this same block.
    for (int32_t j = 0; j < frames; ++j) {
        const uint32_t at = (write_pos_ + uint32_t(j)) & memory_mask;
        memory_a_[at] = round_delay_word(truncate_24(p.a_to_memory_a * a[j] + p.b_to_memory_a * b[j]));
        memory_b_[at] = round_delay_word(truncate_24(p.b_to_memory_b * b[j]));
    }
    // Taps 0 and 3 take waves 0 and 1, taps 1 and 2 take waves 2 and 3. Converters that set only
    // the first two LFO words rely on this order.
    static constexpr std::array<size_t, 4> tap_wave = {0, 2, 3, 1};
    float c[4][max_block_frames];
    float r[4][max_block_frames];
    for (size_t tap = 0; tap < 4; ++tap) {
        // Runs for silent taps as well, so the held control value is current when a tap is
        // switched on.
        control_row(tap, lfo.wave[tap_wave[tap]], c[tap], frames);
        read_tap(tap, c[tap], r[tap], frames);
    }
    const auto& l = p.left_tap_gain;
    const auto& g = p.right_tap_gain;
    for (int32_t j = 0; j < frames; ++j) {
        const float wl = truncate_24((l[0] * r[0][j] + l[1] * r[1][j]) + l[2] * r[2][j]);
        const float wr = truncate_24((g[0] * r[1][j] + g[1] * r[2][j]) + g[2] * r[3][j]);
        // The dry part is the filtered path, a on the left and b on the right, not the raw input.
        out_left[j] = truncate_24(p.dry_gain[0] * a[j] + p.wet_gain[0] * wl);
        out_right[j] = truncate_24(p.dry_gain[1] * b[j] + p.wet_gain[1] * wr);
    }
    // Advanced only after the taps have read, since writes and reads both count from the block's
    // start position.
    write_pos_ += static_cast<uint32_t>(frames);
}

}  // namespace smu2000::native_fx
