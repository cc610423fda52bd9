#pragma once

#include <array>
#include <cstdint>

#include "synth/mu2000/native_fx/effect_flow.hpp"

namespace smu2000::native_fx {

struct system_phaser_params {
    float input_gain_l = 0, input_gain_r = 0;
    float stage1_b1 = 0, stage1_a1 = 0, stage1_b0 = 0;
    float stage2_b1 = 0, stage2_a1 = 0, stage2_b0 = 0;
    float sweep_scale = 0, sweep_offset = 0;
    float left_tap_3 = 0, left_tap_4 = 0, left_tap_5 = 0;
    float feedback_tap_4 = 0, feedback_tap_5 = 0, feedback_tap_6 = 0;
    float coefficient_offset = 0;
    float input_to_chain = 0;
    float feedback_gain = 0;
    float out_l_left_tap = 0, out_l_feedback = 0, out_r_feedback = 0;
};
static_assert(sizeof(system_phaser_params) == 22 * 4);

// Mono-input phaser: six first-order all-pass stages sharing one coefficient that wave[1] sweeps through a
// squaring curve, with feedback from the later stages.
class system_phaser_flow {
public:
    static constexpr process_form form = process_form::forward;
    static constexpr int32_t lfo_waves = 2;

    static void convert(const system_block_context& context, system_phaser_params& params, effect_type_words& words);
    void take_params(const system_phaser_params& params) { params_ = params; }
    void process(const float* in_left, const float* in_right, const effect_lfo_set& lfo, shared_memory_view,
                 float* out_left, float* out_right, int32_t frames);
    void reset();

private:
    float all_pass_coefficient(float w) const;

    system_phaser_params params_{};
    float prev_mono_ = 0;  // previous input of the first filter stage
    float prev_stage1_ = 0;
    float prev_stage2_ = 0;
    std::array<float, 7> chain_{};  // the previous sample's x0 and y1 to y6
};

}  // namespace smu2000::native_fx
