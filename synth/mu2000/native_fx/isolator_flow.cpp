/*
 * Builds the coefficients of a three-band splitter from ROM data and user parameters, then runs it
 * on stereo audio. convert fills the params from the type record and, for one variant, recomputes
 * everything but the delays; take_params copies them and rounds the delays; process works from
 * that copy. There the first splitter yields the low band and a high part, which feeds the second
 * splitter for the mid and high bands, and four levels mix them with the dry signal. Filter
 * history and delay ring carry over between process calls, so consecutive blocks join up.
 */
#include "synth/mu2000/native_fx/isolator_flow.hpp"

#include <algorithm>
#include <cmath>

#include "synth/mu2000/native_fx/converter_steps.hpp"
#include "synth/mu2000/native_fx/effect_type_record.hpp"
#include "synth/mu2000/native_fx/number_model.hpp"
#include "synth/mu2000/native_fx/stereo_lanes.hpp"

namespace smu2000::native_fx {
namespace {

constexpr int32_t isolator_variant = 60;
// Both crossovers are indexes into the ROM frequency table, within the limit of 60 that the filter
// design clamps to.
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
    // The factor 2 undoes a shift of 1, the same shift set_filters uses when it designs these
    // sections.
    stereo_biquad f;
    f.b0 = pair_of(v, left[0], right[0], 2);
    f.b1 = pair_of(v, left[1], right[1], 2);
    f.b2 = pair_of(v, left[2], right[2], 2);
    f.a1 = pair_of(v, left[3], right[3], 2);
    f.a2 = pair_of(v, left[4], right[4], 2);
    return f;
}

// The scales here must agree with the divisors in the setters below: 32 / 32768 = 1 / 1024 for the
// dry, low and mid levels, and 16 / 32768 = 1 / 2048 for the high level.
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
    // The span was cut to 16 bits, so it survives an address wrap: words 3 and 65530 give 9. Both
    // delays may still be fractional here; ring_delay rounds them later.
    p.low_delay = {v[15] * v[0] * 32768.0f, static_cast<float>(double{v[35]} * v[0] * 32768.0 - span)};
}

// A crossover factor of the frequency table kept to 16 bits; a NaN or huge ROM float saturates instead of
// converting undefinedly.
float crossover_factor(const program_rom& rom, int32_t index) {
    const double k = rom.f32(eq_frequency_table + 4 * int64_t{index});
    // The floor drops any part of a step: 0.1 x 32768 = 3276.8 becomes 3276, so the factor is
    // about 0.09998.
    return static_cast<float>(saturating_low_16(std::floor(k * 32768.0))) / 32768.0f;
}

int32_t alt_mix_curve(const program_rom& rom, int32_t i) {
    return rom.s16(alt_mix_curve_table + 2 * int64_t{i});
}

// Twice (or four times) the truncated product, kept to its low 16 bits as the level register holds it.
float band_level(double product, uint32_t factor, float divisor) {
    // Unsigned arithmetic lets the product wrap without undefined behaviour, and the signed cast
    // can then turn it negative. With factor 2, 1000 gives 2000 but 16384 gives -32768, so a
    // positive product keeps its sign only below 16384, or below 8192 with factor 4.
    const auto t = static_cast<uint32_t>(saturating_int32(product));
    return static_cast<float>(static_cast<int16_t>(static_cast<uint16_t>(factor * t))) / divisor;
}

void set_levels(const effect_block_context& context, isolator_params& p) {
    const program_rom& rom = context.rom;
    const auto& param = context.param;
    // Only the lowest bit counts, and it picks opposite ends of the mix curve: 1 reads entry 127
    // for the bands and entry 0 for the dry signal, 0 does the reverse.
    const int32_t s = param[0] & 1;
    const auto lb = static_cast<int32_t>(output_level_byte(context));
    const int32_t g = (lb * (alt_mix_curve(rom, 127 * s) >> 1)) >> 6;
    const auto scaled = [&](uint16_t n) {
        // The product is rounded to float before it widens again, so band_level truncates that
        // rounded value.
        return static_cast<double>(static_cast<float>(double{rom.f32(level_curve + 4 * int64_t{n})} * g));
    };
    // The output level byte does not affect the dry level; a curve entry of 16384 gives 1024 /
    // 1024 = 1.
    p.dry_level.fill(static_cast<float>(alt_mix_curve(rom, 127 * (1 - s)) >> 4) / 1024.0f);
    // A nonzero param 4, 5 or 6 mutes the low, mid or high band, whatever level param 1, 2 or 3
    // asks for.
    p.low_level.fill(param[4] != 0 ? 0.0f : band_level(scaled(param[1]) * 0.2865, 2, 1024.0f));
    p.mid_level.fill(param[5] != 0 ? 0.0f : band_level(scaled(param[2]), 2, 1024.0f));
    // Factor 4 over 2048 is the same net gain as 2 over 1024, but the 16-bit wrap comes at half
    // the product.
    p.high_level.fill(param[6] != 0 ? 0.0f : band_level(scaled(param[3]) * 0.2942, 4, 2048.0f));
}

void set_splitters(const program_rom& rom, isolator_params& p) {
    const float c = crossover_factor(rom, low_crossover);
    const float e = crossover_factor(rom, high_crossover);
    p.low_fb_a.fill(2.8199462890625f);
    p.high_fb_a.fill(2.8199462890625f);
    p.low_fb_b.fill(2 * c);
    p.high_fb_b.fill(2 * e);
    // The sign of -1 makes process subtract the splitter's feedback from its input.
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
    // Gain index 64 is unity and 7 means a q of 0.7.
    p.low_band_filter.set_both(scaled_biquad(rom, filter_type::high_pass, 1, low_crossover, 64, 7));
    p.low_filter.set_both(scaled_biquad(rom, filter_type::low_pass, 1, low_crossover, 64, 7));
    p.high_filter.set_both(scaled_biquad(rom, filter_type::high_pass, 1, high_crossover, 64, 7));
    std::array<int16_t, 5> m{};
    // The raw words are needed because mid_filter mixes two scales: b0, a1 and a2 are value /
    // 16384, while b1 and b2 go through doubled.
    biquad_coefficients(m, rom, filter_type::low_pass, 1, high_crossover, 64, 7);
    const auto doubled = [](int16_t c) {
        // Doubling stays within 16 bits, so 10000 gives 20000 / 32768, about 0.61, while 16384
        // wraps to -1.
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
    // NaN has no defined integer conversion, so it becomes 1. The ring has 16 slots and is read
    // before it is written, so a delay of 0 would return the word from 16 samples back.
    return static_cast<int32_t>(std::isnan(d) ? 1.0 : std::clamp(d, 1.0, 15.0));
}

// The coefficients of both channels as lanes, loaded once per call.
struct isolator_lanes {
    stereo_lanes low_fb_a, low_fb_b, low_in_sign, low_in_gain, low_step_1, low_step_2;
    stereo_lanes high_fb_a, high_fb_b, high_in_sign, high_in_gain, high_step_1, high_step_2;
    biquad_lanes low_band_filter, low_filter, high_filter;
    stereo_lanes mid_b0, mid_a1, mid_a2, mid_b1, mid_b2;
    stereo_lanes dry_level, low_level, mid_level, high_level;

    explicit isolator_lanes(const isolator_params& p)
        : low_fb_a(lanes_of(p.low_fb_a)),
          low_fb_b(lanes_of(p.low_fb_b)),
          low_in_sign(lanes_of(p.low_in_sign)),
          low_in_gain(lanes_of(p.low_in_gain)),
          low_step_1(lanes_of(p.low_step_1)),
          low_step_2(lanes_of(p.low_step_2)),
          high_fb_a(lanes_of(p.high_fb_a)),
          high_fb_b(lanes_of(p.high_fb_b)),
          high_in_sign(lanes_of(p.high_in_sign)),
          high_in_gain(lanes_of(p.high_in_gain)),
          high_step_1(lanes_of(p.high_step_1)),
          high_step_2(lanes_of(p.high_step_2)),
          low_band_filter(p.low_band_filter),
          low_filter(p.low_filter),
          high_filter(p.high_filter),
          mid_b0(lanes_of(p.mid_filter.b0)),
          mid_a1(lanes_of(p.mid_filter.a1)),
          mid_a2(lanes_of(p.mid_filter.a2)),
          mid_b1(lanes_of(p.mid_filter.b1)),
          mid_b2(lanes_of(p.mid_filter.b2)),
          dry_level(lanes_of(p.dry_level)),
          low_level(lanes_of(p.low_level)),
          mid_level(lanes_of(p.mid_level)),
          high_level(lanes_of(p.high_level)) {}
};

}  // namespace

// The table load must come before the setters: they replace its other values but leave low_delay
// as the record gave it.
void isolator_flow::convert(const effect_block_context& context, isolator_params& params, effect_type_words& words) {
    read_type_record_words(context, words);
    load_type_table(context, params, map_isolator_record);
    if (context.variant != isolator_variant) return;
    set_splitters(context.rom, params);
    set_filters(context.rom, params);
    set_levels(context, params);
}

// The history in state_ is kept, so new coefficients act on filters that are already running.
void isolator_flow::take_params(const isolator_params& params) {
    params_ = params;
    for (size_t c = 0; c < 2; ++c) delay_[c] = ring_delay(params.low_delay[c]);
}

// Both channels step side by side, one lane each; the state is held in lanes over the call.
void isolator_flow::process(const float* in_left, const float* in_right, const effect_lfo_set&, shared_memory_view,
                            float* out_left, float* out_right, int32_t frames) {
    const isolator_lanes p(params_);
    channel_state& sl = state_[0];
    channel_state& sr = state_[1];
    stereo_lanes w = lanes_of(sl.w, sr.w), v = lanes_of(sl.v, sr.v);
    stereo_lanes u2 = lanes_of(sl.u2, sr.u2), u3 = lanes_of(sl.u3, sr.u3);
    stereo_lanes w1 = lanes_of(sl.w1, sr.w1), w2 = lanes_of(sl.w2, sr.w2);
    biquad_history_lanes low_band_history(sl.low_band_filter, sr.low_band_filter);
    biquad_history_lanes low_history(sl.low_filter, sr.low_filter);
    biquad_history_lanes high_history(sl.high_filter, sr.high_filter);
    const stereo_lanes two = both_lanes(2.0f);
    // Each use marks a point where a value is cut to a 24-bit word; moving one, or regrouping the
    // sums, can change the output bits.
    const auto q = [](stereo_lanes x) { return truncate_24(x); };
    const uint32_t left_delay = static_cast<uint32_t>(delay_[0]), right_delay = static_cast<uint32_t>(delay_[1]);
    for (int32_t k = 0; k < frames; ++k) {
        const stereo_lanes x = lanes_of(in_left[k], in_right[k]);
        const stereo_lanes cc = q(p.low_fb_a * w + (p.low_fb_b * w + two * v));
        const stereo_lanes b = q(p.low_in_gain * q(p.low_in_sign * cc + x));
        const stereo_lanes next_w = q(p.low_step_1 * b + w);
        // This needs the old and the new w together, so the states are replaced only at the end of
        // the loop body.
        const stereo_lanes next_v = q(p.low_step_2 * q(w + next_w) + v);
        // The value b is the first splitter's high part; after this high pass it becomes the input
        // of the second splitter.
        const stereo_lanes a = run_biquad(p.low_band_filter, low_band_history, b);
        const stereo_lanes low_out = run_biquad(p.low_filter, low_history, q(v + next_v));

        // The same structure runs again at the upper crossover, with u2 and u3 as its states.
        const stereo_lanes l = q(p.high_fb_a * u2 + (p.high_fb_b * u2 + two * u3));
        const stereo_lanes o = q(p.high_in_gain * q(p.high_in_sign * l + a));
        const stereo_lanes next_u2 = q(p.high_step_1 * o + u2);
        const stereo_lanes next_u3 = q(p.high_step_2 * q(u2 + next_u2) + u3);
        const stereo_lanes r = q(u3 + next_u3);

        // The recursion runs first and y0 is what gets stored, so mid must be computed from w1 and
        // w2 before they shift.
        const stereo_lanes y0 = q(p.mid_a2 * w2 + (p.mid_b0 * r + p.mid_a1 * w1));
        const stereo_lanes mid = q(p.mid_b2 * w2 + (p.mid_b1 * w1 + y0));
        w2 = w1;
        w1 = y0;
        const stereo_lanes z = run_biquad(p.high_filter, high_history, o);

        // Both counters advance together, so the left one serves both rings. It may overflow,
        // since the ring size of 16 divides 2^32.
        const uint32_t at = sl.counter + static_cast<uint32_t>(k);
        // With at = 3 and a delay of 5, (3 - 5) & 15 reads slot 14.
        const stereo_lanes delayed =
            lanes_of(sl.ring[(at - left_delay) & ring_mask], sr.ring[(at - right_delay) & ring_mask]);
        sl.ring[at & ring_mask] = round_delay_word(left_lane(low_out));
        sr.ring[at & ring_mask] = round_delay_word(right_lane(low_out));
        const stereo_lanes y = q(p.high_level * z + (p.mid_level * mid + (p.dry_level * x + p.low_level * delayed)));
        out_left[k] = left_lane(y);
        out_right[k] = right_lane(y);
        w = next_w, v = next_v, u2 = next_u2, u3 = next_u3;
    }
    // The lanes are local copies, so without this write-back the next call would start from stale
    // states.
    sl.w = left_lane(w), sl.v = left_lane(v), sl.u2 = left_lane(u2), sl.u3 = left_lane(u3);
    sr.w = right_lane(w), sr.v = right_lane(v), sr.u2 = right_lane(u2), sr.u3 = right_lane(u3);
    sl.w1 = left_lane(w1), sl.w2 = left_lane(w2), sr.w1 = right_lane(w1), sr.w2 = right_lane(w2);
    low_band_history.store(sl.low_band_filter, sr.low_band_filter);
    low_history.store(sl.low_filter, sr.low_filter);
    high_history.store(sl.high_filter, sr.high_filter);
    sl.counter += static_cast<uint32_t>(frames);
    sr.counter += static_cast<uint32_t>(frames);
}

}  // namespace smu2000::native_fx
