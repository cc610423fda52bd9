/*
 * Turns a type record and the block's parameters into auto-pan settings, then runs them on blocks
 * of audio. Conversion maps the record first and lets variant 57 overwrite much of the result,
 * including four uploaded pan tables. Processing equalises both inputs, writes them into two ring
 * memories, and steps a private phase through the tables to make one control per side. That
 * control shifts the side's tap and scales its level. Histories, phase, last controls and write
 * position carry over, so blocks must be processed in order.
 */
#include "synth/mu2000/native_fx/auto_pan2_flow.hpp"

#include "synth/mu2000/native_fx/effect_type_record.hpp"
#include "synth/mu2000/native_fx/filter_design.hpp"
#include "synth/mu2000/native_fx/number_model.hpp"
#include "synth/mu2000/native_fx/type_directories.hpp"

namespace smu2000::native_fx {
namespace {

using values_t = std::array<float, 96>;
using words_t = std::array<uint32_t, 32>;

constexpr float max_q15 = 32767.0f / 32768.0f;
constexpr uint32_t shaping_words = 1622166;
constexpr uint32_t rate_words = 1622224;
constexpr uint32_t pan_table_b = 1622736;  // tables 2 and 3
constexpr uint32_t pan_table_a = 1624786;  // tables 0 and 1

// Keeps the low 16 bits and wraps instead of saturating, so 32767 passes unchanged but 32768 comes
// back as -32768.
int16_t low_16(int64_t v) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(v)));
}

void map_auto_pan2_record(auto_pan2_params& p, const values_t& v, const words_t& w) {
    p.input_gain = {2 * v[1], 2 * v[19]};
    // The factors 2, 4 and 16 on the three filters equal 1 << shift for the shifts convert_57
    // designs with, so both sources share one scale.
    p.low_shelf = {2 * v[6], 2 * v[24], 2 * v[2], 2 * v[20], 2 * v[4], 2 * v[22]};
    p.peak_eq = {4 * v[11], 4 * v[29], 4 * v[7],  4 * v[25], 4 * v[8],
                 4 * v[26], 4 * v[9],  4 * v[27], 4 * v[10], 4 * v[28]};
    p.high_shelf = {16 * v[16], 16 * v[34], 16 * v[12], 16 * v[30], 16 * v[14], 16 * v[32]};
    p.rate_coarse = v[59];
    p.rate_fine = v[58] / 32768.0f;
    p.phase_offset = {v[35], v[41], v[47], v[53]};
    p.table_span = 32768 * v[39];
    p.table_centre = {int32_t(w[14]), int32_t(w[16]), int32_t(w[18]), int32_t(w[20])};
    p.table_mix = {v[69], v[70]};
    p.control_scale = {2 * v[73], 2 * v[75]};
    p.control_offset = {v[74], v[76]};
    p.shape_gain = 16 * v[78];
    p.tap_depth = {32768 * v[0], 32768 * v[18]};
    p.tap_am_depth = {v[84], v[85]};
    // Tap distances are taken modulo 65536. The right tap has two candidate write addresses and
    // the nearer wins: w[7] = 2, w[29] = 1 and w[23] = 100 give 1 and 65438, hence a delay of 1
    // from memory 2. A tie goes to memory 1.
    const uint32_t to_1 = (w[7] - w[29]) & 0xFFFF;
    const uint32_t to_2 = (w[7] - w[23]) & 0xFFFF;
    p.tap_delay = {int32_t((w[1] - w[23]) & 0xFFFF), int32_t(std::min(to_1, to_2))};
    p.tap_memory = to_2 > to_1 ? 1 : 0;
    p.memory_1_mix = {v[66], v[65]};
    p.memory_2_gain = v[83];
    p.output_level = {4 * v[91], 4 * v[93]};
}

void upload_pan_tables(const effect_block_context& context, auto_pan2_params& p, effect_type_words& words) {
    const int32_t base = coefficient_base_for(context.selector, context.block_class);
    for (int32_t j = 0; j < 4; ++j) {
        // Lookups 0 and 1 read equal data, as do 2 and 3, so left and right differ through
        // phase_offset and not through the table contents.
        const uint32_t source = j < 2 ? pan_table_a : pan_table_b;
        for (int32_t i = 0; i < auto_pan2_table_entries; ++i) {
            const uint32_t word = context.rom.u16(int64_t{source} + 2 * i);
            upload_entry(words, base, auto_pan2_table_stride * j + i, static_cast<int32_t>(word << 16));
        }
        // Entries run from 0 to 1024, so 512 is the middle; table 2 is centred at base + 2568.
        p.table_centre[size_t(j)] = base + auto_pan2_table_stride * j + 512;
    }
}

struct phase_pairs {
    int32_t p4;
    std::array<int32_t, 4> offsets;
};

// Offsets are Q15 fractions of half a cycle, since the wrapped phase spans 2. Places 0 and 2 serve
// the left control, 1 and 3 the right. Row 1 sets the sides a sixth of a cycle apart, row 3 a
// quarter, and rows 2 and 4 swap the sides.
constexpr std::array<phase_pairs, 4> phase_tables = {{{1, {21844, 32767, 21844, 32767}},
                                                      {2, {32767, 21844, 32767, 21844}},
                                                      {3, {16383, 32767, 16383, 32767}},
                                                      {4, {32767, 16383, 32767, 16383}}}};

std::array<float, 5> scaled_section(const program_rom& rom, filter_type type, int32_t shift, int32_t frequency,
                                    int32_t gain, int32_t q) {
    std::array<int16_t, 5> c{};
    biquad_coefficients(c, rom, type, shift, frequency, gain, q);
    const float scale = float(1 << shift) / 32768.0f;
    return {c[0] * scale, c[1] * scale, c[2] * scale, c[3] * scale, c[4] * scale};
}

void convert_57(const effect_block_context& context, auto_pan2_params& p, effect_type_words& words) {
    const program_rom& rom = context.rom;
    const auto& param = context.param;
    upload_pan_tables(context, p, words);

    // The word splits at bit 15 to keep its low bits: t = 98305 is 3 * 32768 + 1, giving a coarse
    // word of 3 and a fine part of 1 / 2^30.
    const uint32_t t = rom.u32(rate_words + 4 * int64_t{param[0]});
    p.rate_coarse = q15(low_16(t >> 15));
    p.rate_fine = float(t & 0x7fff) / 1073741824.0f;

    const int32_t p4 = param[3];
    std::array<int32_t, 4> offsets = {32767, 0, 32767, 0};
    for (const phase_pairs& row : phase_tables) {
        if (row.p4 == p4) offsets = row.offsets;
    }
    for (size_t j = 0; j < 4; ++j) p.phase_offset[j] = float(offsets[j]) / 32768.0f;

    if (p4 <= 4) {
        // shape applies this gain twice, so its effect is squared. With param[4] = 0 the word is
        // 2048, which read as Q15 and times 16 is a gain of 1.
        p.shape_gain = q15(low_16(int64_t{param[4]} * 16 + 2048)) * 16.0f;
        p.table_mix = {0.0f, 16383.0f / 32768.0f};
        p.control_scale = {65534.0f / 32768.0f, 65534.0f / 32768.0f};
        p.control_offset = {0.0f, 0.0f};
    } else {
        const int32_t w5 = rom.u16(shaping_words + 2 * int64_t{param[4]});
        p.shape_gain = q15(low_16((int64_t{w5} << 5) + 2730)) * 16.0f;
        p.control_scale = {0.9375f, 0.9375f};
        p.control_offset = {-0.4375f, -0.4375f};
        if (context.block_class == 0) {
            p.table_mix = {32767.0f / 32768.0f, 0.0f};
        } else if (context.p4_default_small == 1) {
            p.table_mix = {0.0f, 16383.0f / 32768.0f};
        }
    }

    p.tap_delay = {1, 1};
    // Only modes 3 and 4 move the read position. Dropping the low two bits of param[2] turns 127
    // into x = 31 and a depth of 124 samples. Depth 0 sends process down its fixed-tap path.
    const int64_t x = p4 == 3 || p4 == 4 ? (param[2] >> 2) & 63 : 0;
    const float depth = float((x * 33027) >> 13);
    p.tap_depth = {depth, depth};
    const int64_t s = static_cast<int8_t>(static_cast<uint8_t>(param[1]));
    // The sign is flipped so that a positive param[1] makes a rising control lower the level; 127
    // gives -32768, which in Q15 cancels the tap when the control reaches 1.
    const float am = q15(low_16(-((s * 32768) / 127)));
    p.tap_am_depth = {am, am};

    const uint32_t level_table = context.selector != 0 ? variation_level_table : insertion_level_table;
    const int64_t lb = rom.u8(level_table + int64_t{level_table_stride} * context.alt_kind + context.alt_type_index);
    const float level = q15(low_16((lb * 16383) >> 6)) * 4.0f;
    p.output_level = {level, level};

    const auto peak = scaled_section(rom, filter_type::peaking, 2, param[10], param[11] & 0xFF, param[12] & 0xFF);
    const auto low = scaled_section(rom, filter_type::first_order_low_shelf, 1, param[5], param[6] & 0xFF, 0);
    const auto high = scaled_section(rom, filter_type::first_order_high_shelf, 4, param[7], param[8] & 0xFF, 0);
    for (size_t k = 0; k < 5; ++k) p.peak_eq[2 * k] = p.peak_eq[2 * k + 1] = peak[k];
    // First-order designs use b0, b1 and a1, found at places 0, 1 and 3 of the five.
    const std::array<size_t, 3> first_order = {0, 1, 3};
    for (size_t k = 0; k < 3; ++k) {
        p.low_shelf[2 * k] = p.low_shelf[2 * k + 1] = low[first_order[k]];
        p.high_shelf[2 * k] = p.high_shelf[2 * k + 1] = high[first_order[k]];
    }

    const bool stereo = param[14] != 0;
    // In stereo each side reads its own memory. Otherwise memory 1 holds half of each input for
    // both taps, and memory 2 receives zeros.
    p.tap_memory = stereo ? 1 : 0;
    p.memory_1_mix = stereo ? std::array<float, 2>{32767.0f / 32768.0f, 0.0f} : std::array<float, 2>{0.5f, 0.5f};
    p.memory_2_gain = stereo ? 32767.0f / 32768.0f : 0.0f;
}

}  // namespace

auto_pan2_flow::auto_pan2_flow() : memory_1_(memory_words), memory_2_(memory_words) {}

void auto_pan2_flow::convert(const effect_block_context& context, auto_pan2_params& params, effect_type_words& words) {
    read_type_record_words(context, words);
    load_type_table(context, params, [&](auto_pan2_params& p, const values_t& v, const words_t& w) {
        map_auto_pan2_record(p, v, w);
        // The record must be mapped first, because variant 57 replaces only some fields;
        // input_gain and table_span, for example, keep their record values.
        if (context.variant == 57) convert_57(context, p, words);
    });
}

void auto_pan2_flow::reset() {
    memory_1_.zero();
    memory_2_.zero();
    low_shelf_ = {};
    high_shelf_ = {};
    peak_eq_ = {};
    held_control_ = {};
    phase_ = 0;
    write_pos_ = 0;
}

void auto_pan2_flow::filter_inputs(const float* in_left, const float* in_right, float* xl, float* xr, int32_t n) {
    const auto& p = params_;
    auto first_order = [](float b0, float b1, float a1, float x, first_order_state& s) {
        const float y = truncate_24((b0 * x + b1 * s.x1) + a1 * s.y1);
        s.x1 = x, s.y1 = y;
        return y;
    };
    for (int32_t k = 0; k < n; ++k) {
        float* x[2] = {xl, xr};
        const float in[2] = {in_left[k], in_right[k]};
        for (size_t ch = 0; ch < 2; ++ch) {
            float v = truncate_24(in[ch] * p.input_gain[ch]);
            v = first_order(p.low_shelf[ch], p.low_shelf[2 + ch], p.low_shelf[4 + ch], v, low_shelf_[ch]);
            biquad_state& b = peak_eq_[ch];
            const auto& q = p.peak_eq;
            const float y = truncate_24((q[6 + ch] * b.y1 + ((q[ch] * v + q[2 + ch] * b.x1) + q[4 + ch] * b.x2)) +
                                        q[8 + ch] * b.y2);
            b.x2 = b.x1, b.x1 = v, b.y2 = b.y1, b.y1 = y;
            x[ch][k] = first_order(p.high_shelf[ch], p.high_shelf[2 + ch], p.high_shelf[4 + ch], y, high_shelf_[ch]);
        }
    }
}

// Two capped passes of gain steepen the control: with a gain of 2, 0.2 becomes 0.4 and then 0.8,
// while 0.5 and above end at the cap.
float auto_pan2_flow::shape(float c) const {
    float u = clamp_unipolar(c);
    u = clamp_unipolar(std::min(u * params_.shape_gain, max_q15));
    return clamp_unipolar(std::min(u * params_.shape_gain, max_q15));
}

// The controls of frame k reach the gains at frame k + 1; c[ch][0] is the previous call's last control.
void auto_pan2_flow::pan_controls(shared_memory_view table, std::array<std::array<float, max_block_frames + 1>, 2>& c,
                                  int32_t n) {
    const auto& p = params_;
    const double r = double(p.rate_coarse) + double(p.rate_fine);
    c[0][0] = held_control_[0];
    c[1][0] = held_control_[1];
    for (int32_t k = 0; k < n; ++k) {
        const float phi = float(phase_) * step_24;
        const int32_t advanced = saturating_int32(double(phase_) + r * 8388608.0);
        // Wraps to a signed 24-bit value by extending bit 23: 8388609 becomes -8388607, so the
        // cycle goes on from the negative end.
        phase_ = static_cast<int32_t>(static_cast<uint32_t>(advanced) << 8) >> 8;
        std::array<float, 4> g{};
        for (size_t j = 0; j < 4; ++j) {
            float x = phi - p.phase_offset[j];
            // Brings the offset phase back into the range from -1 up to but not including 1; -1.5
            // becomes 0.5.
            x = x - 2.0f * std::floor((x + 1.0f) * 0.5f);
            const float v = x * p.table_span + float(p.table_centre[j]);
            const float whole = std::floor(v);
            const float f = v - whole;
            const auto i = int64_t{saturating_int32(whole)};
            const float t0 = table.read(i);
            g[j] = truncate_24(t0 + (table.read(i + 1) - t0) * f);
        }
        const float cl =
            truncate_24(p.table_mix[0] * g[0] + p.table_mix[1] * g[2]) * p.control_scale[0] + p.control_offset[0];
        const float cr =
            truncate_24(p.table_mix[0] * g[1] + p.table_mix[1] * g[3]) * p.control_scale[1] + p.control_offset[1];
        c[0][size_t(k) + 1] = shape(cl);
        c[1][size_t(k) + 1] = shape(cr);
    }
    // With n = 0 this stores the held values back unchanged.
    held_control_ = {c[0][size_t(n)], c[1][size_t(n)]};
}

void auto_pan2_flow::process(const float* in_left, const float* in_right, const effect_lfo_set&,
                             shared_memory_view shared_memory, float* out_left, float* out_right, int32_t frames) {
    const int32_t n = std::min(frames, max_block_frames);
    const auto& p = params_;
    float xl[max_block_frames], xr[max_block_frames];
    filter_inputs(in_left, in_right, xl, xr, n);
    // The memories take the whole block first, because a one-sample tap reads this block's own
    // samples from frame 1 on.
    for (int32_t k = 0; k < n; ++k) {
        const uint32_t at = (write_pos_ + uint32_t(k)) & memory_mask;
        memory_1_[at] = round_delay_word(truncate_24(p.memory_1_mix[0] * xl[k] + p.memory_1_mix[1] * xr[k]));
        memory_2_[at] = round_delay_word(truncate_24(xr[k] * p.memory_2_gain));
    }
    std::array<std::array<float, max_block_frames + 1>, 2> c;
    pan_controls(shared_memory, c, n);
    float* out[2] = {out_left, out_right};
    for (size_t ch = 0; ch < 2; ++ch) {
        const aligned_buffer& m = ch == 1 && p.tap_memory != 0 ? memory_2_ : memory_1_;
        // At least one sample of delay is kept, so with depth 0 frame k reads what frame k - 1
        // wrote; unsigned wrap and the mask turn position -1 into 8191.
        const uint32_t start = write_pos_ - static_cast<uint32_t>(std::max(p.tap_delay[ch], 1));
        const float depth = p.tap_depth[ch];
        for (int32_t k = 0; k < n; ++k) {
            const float control = c[ch][size_t(k)];
            float y = 0;
            if (depth == 0.0f) {
                y = truncate_24(m[(start + uint32_t(k)) & memory_mask]);
            } else {
                const float v = control * depth;
                const float whole = std::floor(v);
                const float f = v - whole;
                // A higher control reads further back: control 0.5 with depth 253 gives 126.5,
                // halfway between the samples 126 and 127 behind the base delay.
                const uint32_t at = start + uint32_t(k) - static_cast<uint32_t>(saturating_int32(whole));
                const float s0 = m[at & memory_mask];
                y = truncate_24(s0 + (m[(at - 1) & memory_mask] - s0) * f);
            }
            out[ch][k] = truncate_24(truncate_24((control * p.tap_am_depth[ch]) * y + y) * p.output_level[ch]);
        }
    }
    write_pos_ += static_cast<uint32_t>(n);
}

}  // namespace smu2000::native_fx
