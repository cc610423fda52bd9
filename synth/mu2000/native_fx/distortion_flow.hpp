#pragma once

#include <array>
#include <cstdint>

#include "synth/mu2000/native_fx/distortion_input_stage.hpp"
#include "synth/mu2000/native_fx/effect_flow.hpp"
#include "synth/mu2000/native_fx/filter_stages.hpp"

namespace smu2000::native_fx {

// How a path turns the dynamic gain g into its shaped sample: (g x) square x + (linear_gain (g x) + linear x).
struct path_shape {
    float linear_gain = 0, linear = 0, square_gain = 0;
};

struct distortion_params {
    float drive_mix_right = 0, drive_mix_left = 0, side_mix_left = 0;
    biquad_section drive_eq, side_eq;
    float drive_gain = 0, side_gain = 0;
    float detect_weight_drive = 0, detect_weight_side = 0;
    float peak_decay = 0, env_feedback = 0, env_input = 0, env_gain = 0;
    input_stage_params curve;
    path_shape drive_shape, side_shape;
    first_order_stage drive_filter, side_filter;
    std::array<float, 8> stage_gains{};
    std::array<float, 5> tap_weights{};
    float drive_level = 0;
    biquad_section tone_1, tone_2, tone_3;
    float wet_a = 0, wet_b = 0, side_level = 0;
    float dry_a = 0, dry_b = 0;  // multiplied by 4 at run time
    uint8_t swap_outputs = 0;
};

// A mono drive path and a side path from the left input, shaped by a gain that an envelope follower drives through
// a piecewise-linear curve; the drive path then clips in the saturating ladder, and both are mixed one sample late
// with the crossed dry inputs.
class distortion_flow {
public:
    static constexpr process_form form = process_form::forward;
    static constexpr int32_t lfo_waves = 0;

    static void convert(const effect_block_context& context, distortion_params& params, effect_type_words& words);
    void take_params(const distortion_params& params) { params_ = params; }
    const distortion_params& params() const { return params_; }
    void process(const float* in_left, const float* in_right, const effect_lfo_set& lfo, shared_memory_view,
                 float* out_left, float* out_right, int32_t frames);
    void reset();

private:
    float follow(float e);

    distortion_params params_{};
    biquad_history drive_eq_state_, side_eq_state_;
    biquad_history tone_1_state_, tone_2_state_, tone_3_state_;
    first_order_history drive_filter_state_, side_filter_state_;
    input_stage_state curve_state_;
    float peak_ = 0, envelope_ = 0;
    float drive_hold_ = 0, side_hold_ = 0, left_hold_ = 0, right_hold_ = 0;
};

}  // namespace smu2000::native_fx
