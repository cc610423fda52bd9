/*
 * Prepares the coefficients of a stereo envelope detector and runs it over a block, giving two
 * equalised channels and one shared control value per frame. Parameters start from a type record;
 * the apply functions then overwrite timing, gate and shelves from ROM tables and edited values,
 * after which they are repacked per channel for the stepper. The caller owns the state and passes
 * it to successive blocks. The two block functions differ only in how the control value is mapped.
 */
#include "synth/mu2000/native_fx/dyna_envelope.hpp"

#include "synth/mu2000/native_fx/filter_design.hpp"
#include "synth/mu2000/native_fx/number_model.hpp"

namespace smu2000::native_fx {

dyna_envelope_coefficients make_dyna_envelope_coefficients(const dyna_envelope_params& p) {
    dyna_envelope_coefficients c;
    // The params interleave left and right, while the stepper takes one list per channel: input
    // gain, then b1, a1, b0 of the low shelf and of the high shelf.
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

namespace {

template <dyna_control_mapping Mapping>
void run_envelope(const dyna_envelope_coefficients& c, dyna_envelope_state& s, const float* in_left,
                  const float* in_right, float* eq_left, float* eq_right, float* control, int32_t n) {
    dyna_envelope_stepper<Mapping> stepper(c, s);
    // Frames must run in order, since the state left by one step feeds the next.
    for (int32_t k = 0; k < n; ++k) control[k] = stepper.step(in_left[k], in_right[k], eq_left[k], eq_right[k]);
}

}  // namespace

void dyna_envelope(const dyna_envelope_coefficients& c, dyna_envelope_state& s, const float* in_left,
                   const float* in_right, float* eq_left, float* eq_right, float* control, int32_t n) {
    run_envelope<dyna_control_mapping::unipolar>(c, s, in_left, in_right, eq_left, eq_right, control, n);
}

void dyna_phaser_envelope(const dyna_envelope_coefficients& c, dyna_envelope_state& s, const float* in_left,
                          const float* in_right, float* eq_left, float* eq_right, float* control, int32_t n) {
    run_envelope<dyna_control_mapping::signed_control>(c, s, in_left, in_right, eq_left, eq_right, control, n);
}

void map_dyna_envelope_record(const loaded_type_table& record, dyna_envelope_params& p) {
    const auto& v = record.value;
    // The right channel's values lie seven places after the left's, here and in both shelves.
    p.input_gain = {v[0] * 2, v[7] * 2};
    p.low_shelf = {v[3] * 2, v[10] * 2, v[1] * 2, v[8] * 2, v[2] * 2, v[9] * 2};
    p.high_shelf = {v[6] * 4, v[13] * 4, v[4] * 4, v[11] * 4, v[5] * 4, v[12] * 4};
    p.detect_gain = v[14] * 32;
    p.gate = v[25];
    p.slope = v[30];
    // Joins a coarse word with a fine one worth 1/32768 as much. Adding in double leaves a single
    // rounding to float.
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

// Saturates the scaled table level to 16 bits before dividing, so the gain stays below 32; a
// product of 2048 gives 2.0.
float dyna_detect_gain(const program_rom& rom, uint32_t table, uint16_t parameter, double constant) {
    const float level = rom.f32(table + 4 * int64_t{parameter});
    return static_cast<float>(saturating_low_16(static_cast<float>(double{level} * constant))) / 1024.0f;
}

void apply_dyna_envelope_parameters(const effect_block_context& context, const dyna_parameter_numbers& numbers,
                                    dyna_envelope_params& p) {
    const program_rom& rom = context.rom;
    // Parameter numbers count from 1, so a number of 0 must not be passed.
    const auto parameter = [&context](int32_t n) { return int64_t{context.param[size_t(n - 1)]}; };

    const int16_t attack_high = rom.s16(dyna_attack_table + 4 * parameter(numbers.attack));
    const uint16_t attack_low = rom.u16(dyna_attack_table + 2 + 4 * parameter(numbers.attack));
    // The low word loses its last bit and counts in steps of 2^-30: high 0x4000 with low 0x8000
    // gives 0.5 + 16384 / 2^30, about 0.5000153.
    p.attack = static_cast<float>(attack_high / 32768.0 + (attack_low >> 1) / 1073741824.0);

    const uint32_t release = rom.u32(dyna_release_table + 4 * parameter(numbers.release));
    // Release is one 32-bit value: bits 15 to 30 form the signed high part and the lower 15 the
    // fine part, so 0x20000000 gives 0.5.
    const auto release_high = static_cast<int16_t>(static_cast<uint16_t>(release >> 15));
    p.release = static_cast<float>(release_high / 32768.0 + (release & 0x7FFF) / 1073741824.0);

    p.release_growth = q15(static_cast<int16_t>(parameter(numbers.release_growth)));

    const float gate = rom.f32(dyna_level_table + 4 * parameter(numbers.gate));
    // Scaling by 32767 rather than 32768 keeps a level of 1.0 within a signed 16-bit word.
    p.gate = q15(saturating_low_16(gate * 32767.0f));
}

// Both channels receive the same shelves, replacing whatever separate left and right values the
// record held, so this has to follow the record mapping.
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
