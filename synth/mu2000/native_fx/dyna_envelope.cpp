#include "synth/mu2000/native_fx/dyna_envelope.hpp"

#include <cmath>

#include "synth/mu2000/native_fx/filter_design.hpp"
#include "synth/mu2000/native_fx/number_model.hpp"

namespace smu2000::native_fx {
namespace {

float first_order(dyna_envelope_state::stage& s, float b0, float b1, float a1, float x) {
    const float y = truncate_24(a1 * s.y1 + (b0 * x + b1 * s.x1));
    s.x1 = x;
    s.y1 = y;
    return y;
}

[[gnu::always_inline]] inline float equalise(const dyna_envelope_coefficients::channel& c,
                                             dyna_envelope_state::stage& stage1, dyna_envelope_state::stage& stage2,
                                             float in) {
    const float x = truncate_24(c.gain * in);
    const float y = first_order(stage1, c.stage1_b0, c.stage1_b1, c.stage1_a1, x);
    return first_order(stage2, c.stage2_b0, c.stage2_b1, c.stage2_a1, y);
}

float detector_level(const dyna_envelope_coefficients& c, float left, float right) {
    const float a =
        std::max(std::min(std::fabs(left * c.detect_gain), max_24), std::min(std::fabs(right * c.detect_gain), max_24));
    return a < c.gate ? 0.0f : a;
}

// The per-sample steps are inlined into the one loop so that their independent recurrences overlap.
struct follower {
    float envelope;
    float rate;
};

// Advances the envelope by one detector level. A release sample grows the release rate geometrically, so a long
// decay speeds up; any sample at or above the envelope restarts the rate.
[[gnu::always_inline]] inline void follow(const dyna_envelope_coefficients& c, follower& f, float level) {
    const float d = truncate_24(level * c.slope - f.envelope * c.slope);
    // Both paths are computed and one is chosen, as noise flips between them from sample to sample.
    const bool release = d < 0.0f;
    const float grown = truncate_24(f.rate * c.release_growth + f.rate);
    const float release_factor = truncate_unclamped_24(c.release * grown);
    f.rate = release ? grown : c.release_start;
    const float factor = release ? release_factor : c.attack;
    f.envelope = truncate_24(floor_to_q15(d) * factor + f.envelope);
}

struct unipolar_mapping {
    static float control(const dyna_envelope_coefficients& c, float envelope) {
        const float m = truncate_24(clamp_unipolar(clamp_unipolar(c.sweep_gain * envelope) + c.sweep_offset));
        return truncate_24(m * c.direct_weight +
                           truncate_unclamped_24(clamp_unipolar(c.inverse_ref - m)) * c.inverse_weight);
    }
};

struct signed_mapping {
    static float control(const dyna_envelope_coefficients& c, float envelope) {
        const float m = truncate_24(clamp_unipolar(c.sweep_gain * envelope) + c.sweep_offset);
        return truncate_24(m * c.direct_weight + truncate_24(c.inverse_ref + m) * c.inverse_weight);
    }
};

template <class Mapping>
void run_envelope(const dyna_envelope_coefficients& c, dyna_envelope_state& s, const float* in_left,
                  const float* in_right, float* eq_left, float* eq_right, float* control, int32_t n) {
    // One loop on local copies of the state: the two filter chains and the envelope overlap, and the stores into
    // the output arrays need not reload the state.
    dyna_envelope_state::stage left1 = s.left_stage1, left2 = s.left_stage2;
    dyna_envelope_state::stage right1 = s.right_stage1, right2 = s.right_stage2;
    follower f{s.envelope, s.release_rate};
    for (int32_t k = 0; k < n; ++k) {
        const float left = equalise(c.left, left1, left2, in_left[k]);
        const float right = equalise(c.right, right1, right2, in_right[k]);
        eq_left[k] = left;
        eq_right[k] = right;
        follow(c, f, detector_level(c, left, right));
        control[k] = Mapping::control(c, f.envelope);
    }
    s.left_stage1 = left1, s.left_stage2 = left2;
    s.right_stage1 = right1, s.right_stage2 = right2;
    s.envelope = f.envelope;
    s.release_rate = f.rate;
}

}  // namespace

dyna_envelope_coefficients make_dyna_envelope_coefficients(const dyna_envelope_params& p) {
    dyna_envelope_coefficients c;
    c.left = {p.input_gain[0], p.low_shelf[2],  p.low_shelf[4], p.low_shelf[0],
              p.high_shelf[2], p.high_shelf[4], p.high_shelf[0]};
    c.right = {p.input_gain[1], p.low_shelf[3],  p.low_shelf[5], p.low_shelf[1],
               p.high_shelf[3], p.high_shelf[5], p.high_shelf[1]};
    c.detect_gain = p.detect_gain;
    c.gate = p.gate;
    c.slope = p.slope;
    c.attack = p.attack;
    c.release = p.release;
    c.release_start = p.release_start;
    c.release_growth = p.release_growth;
    c.sweep_gain = p.sweep_gain;
    c.sweep_offset = p.sweep_offset;
    c.direct_weight = p.direct_weight;
    c.inverse_weight = p.inverse_weight;
    c.inverse_ref = p.inverse_ref;
    return c;
}

void dyna_envelope(const dyna_envelope_coefficients& c, dyna_envelope_state& s, const float* in_left,
                   const float* in_right, float* eq_left, float* eq_right, float* control, int32_t n) {
    run_envelope<unipolar_mapping>(c, s, in_left, in_right, eq_left, eq_right, control, n);
}

void dyna_phaser_envelope(const dyna_envelope_coefficients& c, dyna_envelope_state& s, const float* in_left,
                          const float* in_right, float* eq_left, float* eq_right, float* control, int32_t n) {
    run_envelope<signed_mapping>(c, s, in_left, in_right, eq_left, eq_right, control, n);
}

void map_dyna_envelope_record(const loaded_type_table& record, dyna_envelope_params& p) {
    const auto& v = record.value;
    p.input_gain = {v[0] * 2, v[7] * 2};
    p.low_shelf = {v[3] * 2, v[10] * 2, v[1] * 2, v[8] * 2, v[2] * 2, v[9] * 2};
    p.high_shelf = {v[6] * 4, v[13] * 4, v[4] * 4, v[11] * 4, v[5] * 4, v[12] * 4};
    p.detect_gain = v[14] * 32;
    p.gate = v[25];
    p.slope = v[30];
    p.attack = static_cast<float>(double{v[19]} / 32768.0 + double{v[20]});
    p.release = static_cast<float>(double{v[39]} / 32768.0 + double{v[40]});
    p.release_start = v[29];
    p.release_growth = v[35];
    p.sweep_gain = v[50] * 4;
    p.sweep_offset = v[51];
    p.direct_weight = v[55];
    p.inverse_weight = v[56];
    p.inverse_ref = v[53];
}

float dyna_detect_gain(const program_rom& rom, uint32_t table, uint16_t parameter, double constant) {
    const float level = rom.f32(table + 4 * int64_t{parameter});
    return static_cast<float>(saturating_low_16(static_cast<float>(double{level} * constant))) / 1024.0f;
}

void apply_dyna_envelope_parameters(const effect_block_context& context, const dyna_parameter_numbers& numbers,
                                    dyna_envelope_params& p) {
    const program_rom& rom = context.rom;
    const auto parameter = [&context](int32_t n) { return int64_t{context.param[size_t(n - 1)]}; };

    const int16_t attack_high = rom.s16(dyna_attack_table + 4 * parameter(numbers.attack));
    const uint16_t attack_low = rom.u16(dyna_attack_table + 2 + 4 * parameter(numbers.attack));
    p.attack = static_cast<float>(attack_high / 32768.0 + (attack_low >> 1) / 1073741824.0);

    const uint32_t release = rom.u32(dyna_release_table + 4 * parameter(numbers.release));
    const auto release_high = static_cast<int16_t>(static_cast<uint16_t>(release >> 15));
    p.release = static_cast<float>(release_high / 32768.0 + (release & 0x7FFF) / 1073741824.0);

    p.release_growth = q15(static_cast<int16_t>(parameter(numbers.release_growth)));

    const float gate = rom.f32(dyna_level_table + 4 * parameter(numbers.gate));
    p.gate = q15(saturating_low_16(gate * 32767.0f));
}

void apply_dyna_shelves(const effect_block_context& context, dyna_envelope_params& p) {
    std::array<float, 3> low{};
    std::array<float, 3> high{};
    const auto& param = context.param;
    first_order_coefficients(low, context.rom, filter_type::first_order_low_shelf, 1, param[12], param[13]);
    first_order_coefficients(high, context.rom, filter_type::first_order_high_shelf, 2, param[14], param[15]);
    // The designs come back as feedback, b1, b0; the params keep b0, b1, a1 with both channels side by side.
    p.low_shelf = {low[2], low[2], low[1], low[1], low[0], low[0]};
    p.high_shelf = {high[2], high[2], high[1], high[1], high[0], high[0]};
}

}  // namespace smu2000::native_fx
