#include "synth/mu2000/native_fx/isolator_flow.hpp"

#include <algorithm>
#include <cmath>

#include "synth/mu2000/native_fx/converter_steps.hpp"
#include "synth/mu2000/native_fx/effect_type_record.hpp"
#include "synth/mu2000/native_fx/number_model.hpp"

namespace smu2000::native_fx {
namespace {

constexpr int32_t isolator_variant = 60;
constexpr int32_t low_crossover = 26;
constexpr int32_t high_crossover = 45;
constexpr uint32_t level_curve = 1616664;

using record_values = std::array<float, 96>;
using record_words = std::array<uint32_t, 32>;
using pair = std::array<float, 2>;

pair pair_of(const record_values& v, size_t left, size_t right, float scale) {
    return {v[left] * scale, v[right] * scale};
}

// Records list the biquad coefficients of each channel in the order b0, b1, b2, a1, a2.
stereo_biquad biquad_of(const record_values& v, std::array<size_t, 5> left, std::array<size_t, 5> right) {
    stereo_biquad f;
    f.b0 = pair_of(v, left[0], right[0], 2);
    f.b1 = pair_of(v, left[1], right[1], 2);
    f.b2 = pair_of(v, left[2], right[2], 2);
    f.a1 = pair_of(v, left[3], right[3], 2);
    f.a2 = pair_of(v, left[4], right[4], 2);
    return f;
}

void map_isolator_record(isolator_params& p, const record_values& v, const record_words& w) {
    p.low_fb_a = pair_of(v, 1, 4, 4);
    p.low_fb_b = pair_of(v, 3, 6, 2);
    p.high_fb_a = pair_of(v, 7, 10, 4);
    p.high_fb_b = pair_of(v, 9, 12, 2);
    p.low_in_sign = pair_of(v, 13, 14, 1);
    p.low_in_gain = pair_of(v, 16, 23, 1);
    p.low_band_filter = biquad_of(v, {19, 18, 17, 20, 21}, {26, 25, 24, 27, 28});
    p.low_step_1 = pair_of(v, 22, 29, 1);
    p.low_step_2 = pair_of(v, 34, 43, 1);
    p.low_filter = biquad_of(v, {40, 39, 38, 41, 42}, {49, 48, 47, 50, 51});
    p.high_in_sign = pair_of(v, 31, 32, 1);
    p.high_in_gain = pair_of(v, 52, 58, 1);
    p.high_filter = biquad_of(v, {55, 54, 53, 56, 57}, {61, 60, 59, 62, 63});
    p.high_step_1 = pair_of(v, 64, 65, 1);
    p.high_step_2 = pair_of(v, 72, 76, 1);
    p.mid_filter.b0 = pair_of(v, 80, 85, 2);
    p.mid_filter.a1 = pair_of(v, 81, 86, 2);
    p.mid_filter.a2 = pair_of(v, 82, 87, 2);
    p.mid_filter.b1 = pair_of(v, 83, 88, 1);
    p.mid_filter.b2 = pair_of(v, 84, 89, 1);
    p.dry_level = pair_of(v, 44, 73, 32);
    p.low_level = pair_of(v, 90, 93, 32);
    p.mid_level = pair_of(v, 91, 94, 32);
    p.high_level = pair_of(v, 92, 95, 16);
    // The right channel's delay is shorter by the distance between the record's two low-band addresses.
    const double span = static_cast<uint16_t>(w[18] - w[15]);
    p.low_delay = {v[15] * v[0] * 32768.0f, static_cast<float>(double{v[35]} * v[0] * 32768.0 - span)};
}

// A crossover factor of the frequency table kept to 16 bits; a NaN or huge ROM float saturates instead of
// converting undefinedly.
float crossover_factor(const program_rom& rom, int32_t index) {
    const double k = rom.f32(eq_frequency_table + 4 * int64_t{index});
    return static_cast<float>(saturating_low_16(std::floor(k * 32768.0))) / 32768.0f;
}

int32_t alt_mix_curve(const program_rom& rom, int32_t i) {
    return rom.s16(alt_mix_curve_table + 2 * int64_t{i});
}

// Twice (or four times) the truncated product, kept to its low 16 bits as the level register holds it.
float band_level(double product, uint32_t factor, float divisor) {
    const auto t = static_cast<uint32_t>(saturating_int32(product));
    return static_cast<float>(static_cast<int16_t>(static_cast<uint16_t>(factor * t))) / divisor;
}

void set_levels(const effect_block_context& context, isolator_params& p) {
    const program_rom& rom = context.rom;
    const auto& param = context.param;
    const int32_t s = param[0] & 1;
    const auto lb = static_cast<int32_t>(output_level_byte(context));
    const int32_t g = (lb * (alt_mix_curve(rom, 127 * s) >> 1)) >> 6;
    const auto scaled = [&](uint16_t n) {
        return static_cast<double>(static_cast<float>(double{rom.f32(level_curve + 4 * int64_t{n})} * g));
    };
    p.dry_level.fill(static_cast<float>(alt_mix_curve(rom, 127 * (1 - s)) >> 4) / 1024.0f);
    p.low_level.fill(param[4] != 0 ? 0.0f : band_level(scaled(param[1]) * 0.2865, 2, 1024.0f));
    p.mid_level.fill(param[5] != 0 ? 0.0f : band_level(scaled(param[2]), 2, 1024.0f));
    p.high_level.fill(param[6] != 0 ? 0.0f : band_level(scaled(param[3]) * 0.2942, 4, 2048.0f));
}

void set_splitters(const program_rom& rom, isolator_params& p) {
    const float c = crossover_factor(rom, low_crossover);
    const float e = crossover_factor(rom, high_crossover);
    p.low_fb_a.fill(2.8199462890625f);
    p.high_fb_a.fill(2.8199462890625f);
    p.low_fb_b.fill(2 * c);
    p.high_fb_b.fill(2 * e);
    p.low_in_sign.fill(-1.0f);
    p.high_in_sign.fill(-1.0f);
    p.low_in_gain.fill(31472.0f / 32768.0f);
    p.high_in_gain.fill(22760.0f / 32768.0f);
    p.low_step_1.fill(c);
    p.low_step_2.fill(c);
    p.high_step_1.fill(e);
    p.high_step_2.fill(e);
}

void set_filters(const program_rom& rom, isolator_params& p) {
    p.low_band_filter.set_both(scaled_biquad(rom, filter_type::high_pass, 1, low_crossover, 64, 7));
    p.low_filter.set_both(scaled_biquad(rom, filter_type::low_pass, 1, low_crossover, 64, 7));
    p.high_filter.set_both(scaled_biquad(rom, filter_type::high_pass, 1, high_crossover, 64, 7));
    std::array<int16_t, 5> m{};
    biquad_coefficients(m, rom, filter_type::low_pass, 1, high_crossover, 64, 7);
    const auto doubled = [](int16_t c) {
        return static_cast<float>(static_cast<int16_t>(static_cast<uint16_t>(2 * c))) / 32768.0f;
    };
    p.mid_filter.b0.fill(m[0] / 16384.0f);
    p.mid_filter.a1.fill(m[3] / 16384.0f);
    p.mid_filter.a2.fill(m[4] / 16384.0f);
    p.mid_filter.b1.fill(doubled(m[1]));
    p.mid_filter.b2.fill(doubled(m[2]));
}

// The record's delay rounds to a whole sample the ring can hold without meeting its own write.
int32_t ring_delay(float low_delay) {
    const double d = std::floor(double{low_delay} + 0.5);
    return static_cast<int32_t>(std::isnan(d) ? 1.0 : std::clamp(d, 1.0, 15.0));
}

}  // namespace

void isolator_flow::convert(const effect_block_context& context, isolator_params& params, effect_type_words& words) {
    read_type_record_words(context, words);
    load_type_table(context, params, map_isolator_record);
    if (context.variant != isolator_variant) return;
    set_splitters(context.rom, params);
    set_filters(context.rom, params);
    set_levels(context, params);
}

void isolator_flow::take_params(const isolator_params& params) {
    params_ = params;
    for (size_t c = 0; c < 2; ++c) delay_[c] = ring_delay(params.low_delay[c]);
}

void isolator_flow::process_channel(size_t c, const float* in, const effect_lfo_set&, shared_memory_view, float* out,
                                    int32_t frames) {
    const isolator_params& p = params_;
    channel_state& s = state_[c];
    const biquad_section low_band = p.low_band_filter.channel(c), low = p.low_filter.channel(c);
    const biquad_section high = p.high_filter.channel(c);
    const auto q = truncate_24;
    for (int32_t k = 0; k < frames; ++k) {
        const float x = in[k];
        const float cc = q(p.low_fb_a[c] * s.w + (p.low_fb_b[c] * s.w + 2 * s.v));
        const float b = q(p.low_in_gain[c] * q(p.low_in_sign[c] * cc + x));
        const float w = q(p.low_step_1[c] * b + s.w);
        const float v = q(p.low_step_2[c] * q(s.w + w) + s.v);
        const float a = run_biquad(low_band, s.low_band_filter, b);
        const float low_out = run_biquad(low, s.low_filter, q(s.v + v));

        const float l = q(p.high_fb_a[c] * s.u2 + (p.high_fb_b[c] * s.u2 + 2 * s.u3));
        const float o = q(p.high_in_gain[c] * q(p.high_in_sign[c] * l + a));
        const float u2 = q(p.high_step_1[c] * o + s.u2);
        const float u3 = q(p.high_step_2[c] * q(s.u2 + u2) + s.u3);
        const float r = q(s.u3 + u3);

        const stereo_direct_form_2& m = p.mid_filter;
        const float y0 = q(m.a2[c] * s.w2 + (m.b0[c] * r + m.a1[c] * s.w1));
        const float mid = q(m.b2[c] * s.w2 + (m.b1[c] * s.w1 + y0));
        s.w2 = s.w1;
        s.w1 = y0;
        const float z = run_biquad(high, s.high_filter, o);

        const uint32_t at = s.counter + static_cast<uint32_t>(k);
        const float delayed = s.ring[(at - static_cast<uint32_t>(delay_[c])) & ring_mask];
        s.ring[at & ring_mask] = round_delay_word(low_out);
        out[k] = q(p.high_level[c] * z + (p.mid_level[c] * mid + (p.dry_level[c] * x + p.low_level[c] * delayed)));
        s.w = w, s.v = v, s.u2 = u2, s.u3 = u3;
    }
    s.counter += static_cast<uint32_t>(frames);
}

}  // namespace smu2000::native_fx
