/*
 * Turns a stored type record and the edited parameters into coefficients, then renders the
 * two-band rotating effect block by block. Conversion maps the whole record first; variants 42 and
 * 43 then overwrite filters, depths, mix, level and LFO words with computed values. Rendering sums
 * the input to mono, writes both bands of the block into ring memories and only then reads the
 * taps, since a short delay reaches frames of the same block. Filter histories, the last two wave
 * values, pending tap results and the write position carry over so that consecutive blocks join.
 */
#include "synth/mu2000/native_fx/dual_rotary_flow.hpp"

#include "synth/mu2000/native_fx/effect_type_record.hpp"
#include "synth/mu2000/native_fx/filter_design.hpp"
#include "synth/mu2000/native_fx/number_model.hpp"
#include "synth/mu2000/native_fx/system_type_record.hpp"
#include "synth/mu2000/native_fx/type_directories.hpp"

namespace smu2000::native_fx {
namespace {

using values_t = std::array<float, 96>;
using words_t = std::array<uint32_t, 32>;

// Filter lists are filled in the order first_order and write_bands expect, feedforward terms
// before feedback ones, which is why the record indices do not ascend.
void map_dual_rotary_record(dual_rotary_params& p, const values_t& v, const words_t& w) {
    p.input_mix = {2 * v[38], 2 * v[39]};
    p.low_filter_1 = {2 * v[44], 2 * v[40], 2 * v[42]};
    p.low_filter_2 = {2 * v[49], 2 * v[45], 2 * v[47]};
    p.low_eq = {16 * v[52], 16 * v[50], 16 * v[51]};
    p.high_hpf = {2 * v[66], 2 * v[62], 2 * v[63], 2 * v[64], 2 * v[65]};
    p.high_lpf = {2 * v[71], 2 * v[67], 2 * v[68], 2 * v[69], 2 * v[70]};
    p.high_eq = {16 * v[74], 16 * v[72], 16 * v[73]};
    p.low_send = 2 * v[59];
    p.high_send = 2 * v[79];
    const std::array<uint32_t, 8> read_word = {w[2], w[4], w[6], w[8], w[11], w[13], w[22], w[24]};
    for (size_t i = 0; i < 8; ++i) {
        // The 16-bit mask keeps the distance right when the addresses wrap: read 0x0010 less write
        // 0xFFF0 gives 0x0020, a delay of 32.
        const uint32_t write_word = i < 4 ? w[21] : w[27];
        p.tap_delay[i] = static_cast<int32_t>((read_word[i] - write_word) & 0xFFFF);
    }
    const std::array<size_t, 8> depth = {2, 4, 15, 16, 30, 36, 60, 61};
    const std::array<size_t, 8> am = {3, 25, 82, 83, 84, 85, 86, 87};
    const std::array<size_t, 8> weight = {5, 6, 17, 18, 53, 54, 75, 76};
    for (size_t i = 0; i < 8; ++i) {
        // Scales a fraction to samples: 128/32768 becomes a swing of 128 samples.
        p.tap_depth[i] = 32768 * v[depth[i]];
        p.tap_am_depth[i] = v[am[i]];
        p.mod_weight[i] = v[weight[i]];
    }
    for (size_t i = 0; i < 6; ++i) {
        p.left_mix[i] = v[7 + i];
        p.right_mix[i] = v[19 + i];
    }
    p.output_level = {4 * v[90], 4 * v[91]};
    p.derived_wave = {v[0], v[1], v[28], v[29]};
}

// Designs a section as 16-bit words in which 16384 stands for 1.0, as 16384 x 2 / 32768 = 1.
std::array<float, 5> shift_1_section(const program_rom& rom, filter_type type, int32_t frequency, int32_t gain,
                                     int32_t q) {
    std::array<int16_t, 5> c{};
    biquad_coefficients(c, rom, type, 1, frequency, gain, q);
    const float scale = 2.0f / 32768.0f;
    return {c[0] * scale, c[1] * scale, c[2] * scale, c[3] * scale, c[4] * scale};
}

struct band_filter_table {
    int32_t low_1_frequency;
    int32_t low_2_type;
    int32_t low_2_frequency;
    int32_t low_2_gain;
    int32_t hpf_frequency;
    int32_t lpf_frequency;
};

void dual_rotary_filters(const program_rom& rom, dual_rotary_params& p, const band_filter_table& t) {
    const auto l1 = shift_1_section(rom, filter_type::first_order_low_pass, t.low_1_frequency, 64, 7);
    const auto l2 = shift_1_section(rom, static_cast<filter_type>(t.low_2_type), t.low_2_frequency, t.low_2_gain, 7);
    // A first-order design uses only b0, b1 and a1, so the second-order terms at indices 2 and 4
    // are dropped.
    p.low_filter_1 = {l1[0], l1[1], l1[3]};
    p.low_filter_2 = {l2[0], l2[1], l2[3]};
    p.high_hpf = shift_1_section(rom, filter_type::high_pass, t.hpf_frequency, 64, 13);
    p.high_lpf = shift_1_section(rom, filter_type::low_pass, t.lpf_frequency, 64, 13);
}

// -((x x 32768) / 127) as a 16-bit word, over 32768.
float negative_depth(int64_t x) {
    // Full scale is x = 127, which gives -32768 and so -1.0; x = 64 gives -16513, about -0.504.
    return q15(static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(-((x * 32768) / 127)))));
}

float depth_word(int64_t numerator) {
    return float(static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(numerator / 127))));
}

// At 127 either parameter sweeps its taps by 4096 samples, half the memory. Low-band level depth
// reaches -1.0 from a = 43 on, while the high band stops at b = 32, about -0.504.
void depths_43(const effect_block_context& context, dual_rotary_params& p) {
    const int64_t a = context.param[6];
    const int64_t b = context.param[7];
    dual_rotary_filters(context.rom, p, {28, 3, 38, 52, 38, 44});
    for (size_t i = 0; i < 4; ++i) {
        p.tap_depth[i] = float((a * 4096) / 127);
        p.tap_depth[4 + i] = float((b * 4096) / 127);
        p.tap_am_depth[i] = float(-((std::min<int64_t>(3 * a, 127) * 32768) / 127)) / 32768.0f;
        p.tap_am_depth[4 + i] = float(-((std::min<int64_t>(b, 32) * 65536) / 127)) / 32768.0f;
    }
}

// Parameter 15 picks one of two sets of curves. The integer divisions truncate at each step, so
// regrouping them changes the resulting words.
void depths_42(const effect_block_context& context, dual_rotary_params& p) {
    const int64_t a = context.param[6];
    const int64_t b = context.param[7];
    const bool s = context.param[15] != 0;
    dual_rotary_filters(context.rom, p, {22, 0, 34, 60, 32, 44});
    // Both curves end at 127: without s, a = 17 gives 969 / 8 = 121 and 18 jumps to the cap. That
    // keeps negative_depth(e) within -1 to 0.
    const int64_t e = s ? std::min<int64_t>((15 * a) / 2, 127) : (a < 18 ? (57 * a) / 8 : 127);
    const int64_t f = s ? (13 * e) / 20 : (25 * e) / 38;
    const int64_t h = s ? a * 4096 : a * 5120;
    const int64_t t = s ? (b > 51 ? 64 : (15 * b) / 12) : (b > 22 ? 70 : (19 * b) / 6);
    // Derived from the capped t, so it is bounded too: at most 26 x 64 / 15 = 110 with s, or 15 x
    // 70 / 19 = 55 without.
    const int64_t r = s ? (26 * t) / 15 : (15 * t) / 19;
    const int64_t u = s ? b * 4096 : (b * 14336) / 3;
    for (size_t i = 0; i < 4; ++i) {
        p.tap_depth[i] = depth_word(h);
        p.tap_depth[4 + i] = depth_word(u);
    }
    p.tap_am_depth[0] = p.tap_am_depth[1] = negative_depth(e);
    p.tap_am_depth[2] = p.tap_am_depth[3] = negative_depth(f);
    p.tap_am_depth[4] = p.tap_am_depth[5] = negative_depth(t);
    p.tap_am_depth[6] = p.tap_am_depth[7] = negative_depth(r);
}

// Replaces only the top four bits of the word. The index wraps at 256, so a negative one such as
// -1 reads entry 255.
uint16_t with_phase(const program_rom& rom, uint16_t word, int64_t index) {
    const uint32_t code = rom.u8(lfo_phase_table + (index & 0xFF)) & 0x0Fu;
    return static_cast<uint16_t>((word & 0x0FFFu) | (code << 12));
}

// Needs LFO words already loaded from the record, because rate and phase are merged into them
// rather than built from nothing.
void finish_dual_rotary(const effect_block_context& context, dual_rotary_params& p, effect_type_words& words) {
    const program_rom& rom = context.rom;
    const auto& param = context.param;
    std::array<float, 3> c{};
    first_order_coefficients(c, rom, filter_type::first_order_low_shelf, 4, param[10], param[11]);
    // The shelf design returns feedback first and b0 last, hence the reversal.
    p.low_eq = {c[2], c[1], c[0]};
    first_order_coefficients(c, rom, filter_type::first_order_high_shelf, 4, param[12], param[13]);
    p.high_eq = {c[2], c[1], c[0]};

    const uint32_t level_table = context.selector != 0 ? variation_level_table : insertion_level_table;
    const uint32_t lb = rom.u8(level_table + int64_t{level_table_stride} * context.alt_kind + context.alt_type_index);
    // The table byte becomes the high half of a 16-bit word: 0x20 gives 0x2000, 0.25, and a level
    // of 1.0.
    const float level = q15(static_cast<int16_t>(static_cast<uint16_t>(lb << 8))) * 4.0f;
    p.output_level = {level, level};

    // Crossfade between the bands: o weighs the low-band taps, l the high-band ones.
    const int32_t l = rom.s16(mix_curve_table + 2 * int64_t{param[8]});
    // Reads the same curve from the other end, so at 64 both bands get the same entry.
    const int32_t o = rom.s16(mix_curve_table + 2 * (128 - int64_t{param[8]}));
    // The division comes first and drops its remainder: o = 32767 gives 3 x 8191 = 24573, about
    // 0.75. The last entry of each half goes to tap 2 or 6 on the left and tap 3 or 7 on the
    // right.
    const std::array<int32_t, 6> mix = {3 * (o / 4), -(o / 8), o, 9 * (l / 20), 9 * (-(l / 80)), 9 * (l / 10)};
    for (size_t i = 0; i < 6; ++i) p.left_mix[i] = p.right_mix[i] = float(mix[i]) / 32768.0f;

    // Parameter 15 also switches between two pairs of rates; words 3 to 5 drive the low taps and 0
    // to 2 the high ones.
    const bool second_rates = param[15] != 0;
    const uint16_t low_rate = second_rates ? param[2] : param[0];
    const uint16_t high_rate = second_rates ? param[3] : param[1];
    for (size_t k = 0; k < 3; ++k) {
        words.lfo_word[3 + k] = with_rate_code(words.lfo_word[3 + k], lfo_rate_code(rom, low_rate & 0xFF));
        words.lfo_word[k] = with_rate_code(words.lfo_word[k], lfo_rate_code(rom, high_rate & 0xFF));
    }
    // Spreads two phases evenly around a centre: a parameter of 90 gives h = 45, so indices 19 and
    // 109 around 64, and 49 and 139 around 94. Words 0 and 3 keep their phase.
    const int64_t h = param[14] >> 1;
    words.lfo_word[1] = with_phase(rom, words.lfo_word[1], 64 - h);
    words.lfo_word[2] = with_phase(rom, words.lfo_word[2], 64 + h);
    words.lfo_word[4] = with_phase(rom, words.lfo_word[4], 94 - h);
    words.lfo_word[5] = with_phase(rom, words.lfo_word[5], 94 + h);
}

// The feedback term is added, so a1 already carries its sign. The truncated result is what feeds
// back, which makes the rounding part of the filter's behaviour.
float first_order(const std::array<float, 3>& c, float x, float& x1, float& y1) {
    const float y = truncate_24((c[0] * x + c[1] * x1) + c[2] * y1);
    x1 = x;
    y1 = y;
    return y;
}

}  // namespace

dual_rotary_flow::dual_rotary_flow() : low_memory_(memory_words), high_memory_(memory_words) {}

void dual_rotary_flow::convert(const effect_block_context& context, dual_rotary_params& params,
                               effect_type_words& words) {
    read_type_record_words(context, words);
    load_type_table(context, params, [&](dual_rotary_params& p, const values_t& v, const words_t& w) {
        map_dual_rotary_record(p, v, w);
        // Other variants run on the record alone. For 42 and 43 the input mix, sends, tap delays,
        // modulation weights and derived-wave terms still come from it, so the mapping has to come
        // first.
        if (context.variant != 42 && context.variant != 43) return;
        if (context.variant == 43) depths_43(context, p);
        if (context.variant == 42) depths_42(context, p);
        finish_dual_rotary(context, p, words);
    });
}

// Clears the audio and all carried-over values but keeps the coefficients, so processing can go on
// without a new take_params.
void dual_rotary_flow::reset() {
    low_memory_.zero();
    high_memory_.zero();
    low_filter_1_ = low_filter_2_ = low_eq_ = high_eq_ = {};
    high_hpf_ = high_lpf_ = {};
    held_wave_ = {};
    held_mod_ = {};
    held_tap_ = {};
    write_pos_ = 0;
}

void dual_rotary_flow::write_bands(const float* x, int32_t n) {
    const auto& p = params_;
    auto biquad = [](const std::array<float, 5>& c, float in, biquad_state& s) {
        const float y = truncate_24((c[3] * s.y1 + ((c[0] * in + c[1] * s.x1) + c[2] * s.x2)) + c[4] * s.y2);
        s.x2 = s.x1, s.x1 = in, s.y2 = s.y1, s.y1 = y;
        return y;
    };
    for (int32_t k = 0; k < n; ++k) {
        float v = first_order(p.low_filter_1, x[k], low_filter_1_.x1, low_filter_1_.y1);
        v = first_order(p.low_filter_2, v, low_filter_2_.x1, low_filter_2_.y1);
        v = first_order(p.low_eq, v, low_eq_.x1, low_eq_.y1);
        float u = biquad(p.high_hpf, x[k], high_hpf_);
        u = biquad(p.high_lpf, u, high_lpf_);
        u = first_order(p.high_eq, u, high_eq_.x1, high_eq_.y1);
        // write_pos_ runs freely and is masked only on access; it stays put here because the taps
        // still need the block's start.
        const uint32_t at = (write_pos_ + uint32_t(k)) & memory_mask;
        low_memory_[at] = round_delay_word(truncate_24(v * p.low_send));
        high_memory_[at] = round_delay_word(truncate_24(u * p.high_send));
    }
}

// Row values at frame k, c[j][k + 2] being wave j's value at frame k: the low taps look two frames back, the high
// taps one.
float dual_rotary_flow::modulation_row(size_t tap, const controls& c, int32_t k) const {
    const auto& mw = params_.mod_weight;
    const auto& dw = params_.derived_wave;
    // The two held values sit in front of the block, so at k = 0 these indices reach frames -2 and
    // -1 without a special case.
    const auto back2 = size_t(k);
    const auto back1 = size_t(k + 1);
    switch (tap) {
        case 0:
            return mw[0] * c[3][back2];
        case 1:
            // Tap 1 has no wave of its own: a scale of -1 and an offset of 1 would turn wave 3's
            // 0.25 into 0.75.
            return mw[1] * (dw[0] * c[3][back2] + dw[1]) + mw[0] * c[3][back2];
        case 2:
            return mw[2] * c[4][back2];
        case 3:
            return mw[3] * c[5][back2] + mw[2] * c[4][back2];
        case 4:
            return mw[4] * c[0][back1];
        case 5:
            return mw[5] * (dw[2] * c[0][back1] + dw[3]);
        case 6:
            return mw[6] * c[1][back1];
        default:
            return mw[7] * c[2][back1];
    }
}

float dual_rotary_flow::amplitude_row(size_t tap, const controls& c, int32_t k) const {
    const auto& dw = params_.derived_wave;
    // Gain follows the waves one frame later than delay does: taps 0 and 1 use the previous frame,
    // the others the current one.
    const auto now = size_t(k + 2);
    const auto back1 = size_t(k + 1);
    switch (tap) {
        case 0:
            return c[3][back1];
        case 1:
            return dw[0] * c[3][back1] + dw[1];
        case 2:
            return c[4][now];
        case 3:
            return c[5][now];
        case 4:
            return c[0][now];
        case 5:
            return dw[2] * c[0][now] + dw[3];
        case 6:
            return c[1][now];
        default:
            return c[2][now];
    }
}

void dual_rotary_flow::process(const float* in_left, const float* in_right, const effect_lfo_set& lfo,
                               shared_memory_view, float* out_left, float* out_right, int32_t frames) {
    // Local arrays hold max_block_frames, so a longer request is cut and the rest of the output
    // stays unwritten.
    const int32_t n = std::min(frames, max_block_frames);
    const auto& p = params_;
    float x[max_block_frames];
    for (int32_t k = 0; k < n; ++k) x[k] = truncate_24(in_left[k] * p.input_mix[0] + in_right[k] * p.input_mix[1]);
    write_bands(x, n);

    controls c;
    for (size_t j = 0; j < 6; ++j) {
        c[j][0] = held_wave_[j][0];
        c[j][1] = held_wave_[j][1];
        for (int32_t k = 0; k < n; ++k) c[j][size_t(k) + 2] = lfo.wave[j][k];
        // Indices n and n + 1 are the last two values even for n = 1, where the older one is the
        // previous block's newer one.
        held_wave_[j] = {c[j][size_t(n)], c[j][size_t(n) + 1]};
    }

    float late[8][max_block_frames];
    for (size_t i = 0; i < 8; ++i) {
        const aligned_buffer& m = i < 4 ? low_memory_ : high_memory_;
        // A delay of 0 is raised to 1, the frame just before the current one.
        const int32_t delay = std::max(p.tap_delay[i], 1);
        const float depth = p.tap_depth[i];
        const uint32_t start = write_pos_ - static_cast<uint32_t>(delay);
        late[i][0] = held_tap_[i];
        for (int32_t k = 0; k < n; ++k) {
            float y = 0;
            if (depth == 0.0f) {
                y = truncate_24(m[(start + uint32_t(k)) & memory_mask]);
            } else {
                // Frame 0 uses the row saved by the last block, so new weights act from frame 1,
                // and after a reset frame 0 is unmodulated.
                const float row = k == 0 ? held_mod_[i] : modulation_row(i, c, k);
                const float v = row * depth;
                // Rounding down keeps f in 0 to 1 for negative shifts too: -2.25 splits into -3
                // and 0.75, and blending towards the older sample at - 1 lands on -2.25.
                const float whole = std::floor(v);
                const float f = v - whole;
                const uint32_t at = start + uint32_t(k) - static_cast<uint32_t>(saturating_int32(whole));
                const float s0 = m[at & memory_mask];
                y = truncate_24(s0 + (m[(at - 1) & memory_mask] - s0) * f);
            }
            // The gain is 1 + wave x depth: a wave value of 1 with a depth of -0.5 halves the
            // sample.
            const float t = (amplitude_row(i, c, k) * p.tap_am_depth[i]) * y + y;
            if (k + 1 < n) late[i][k + 1] = t;
            if (k + 1 == n) held_tap_[i] = t;
        }
        // Rows look back at least one frame, so the next block's first row can be computed now
        // from this block's last two values.
        held_mod_[i] = modulation_row(i, c, n);
    }
    const auto& l = p.left_mix;
    const auto& r = p.right_mix;
    for (int32_t k = 0; k < n; ++k) {
        const float lsum = truncate_24(l[0] * late[0][k] + l[1] * late[1][k] + l[2] * late[2][k] + l[3] * late[4][k] +
                                       l[4] * late[5][k] + l[5] * late[6][k]);
        const float rsum = truncate_24(r[0] * late[0][k] + r[1] * late[1][k] + r[2] * late[3][k] + r[3] * late[4][k] +
                                       r[4] * late[5][k] + r[5] * late[7][k]);
        out_left[k] = truncate_24(lsum * p.output_level[0]);
        out_right[k] = truncate_24(rsum * p.output_level[1]);
    }
    // Moves on only after every tap has been read. Unsigned overflow is harmless because 2^32 is a
    // multiple of the memory size.
    write_pos_ += static_cast<uint32_t>(n);
}

}  // namespace smu2000::native_fx
