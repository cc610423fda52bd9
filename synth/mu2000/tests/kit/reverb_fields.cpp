/*
 * Flattens the float arrays of a reverb setup, then its three single diffuser coefficients, into
 * one vector in a fixed order, so the position of a value depends only on the array sizes.
 */
#include "synth/mu2000/tests/kit/reverb_fields.hpp"

namespace smu2000::testing {

std::vector<float> reverb_setup_floats(const reverb_setup& s) {
    std::vector<float> v;
    // The comma fold runs left to right, so the arrays are appended in argument order.
    const auto add = [&v](const auto&... arrays) { (v.insert(v.end(), arrays.begin(), arrays.end()), ...); };
    add(s.input_gain, s.filter1_feedback, s.filter1_previous, s.filter1_input, s.filter2_feedback, s.filter2_previous,
        s.filter2_input, s.early_feedback, s.early_tap_gain[0], s.early_tap_gain[1], s.diffuser_mix,
        s.diffuser_write_delayed, s.diffuser_write_input, s.diffuser_out_delayed, s.diffuser_out_input,
        s.tank_damp_delayed, s.tank_damp_previous, s.tank_feedback, s.tank_input_gain, s.tank_tap_gain[0],
        s.tank_tap_gain[1], s.output_write_delayed, s.output_write_input, s.output_out_delayed, s.output_out_input,
        s.output_gain);
    v.insert(v.end(), {s.diffuser_feedback, s.diffuser_previous, s.diffuser_input});
    return v;
}

}  // namespace smu2000::testing
