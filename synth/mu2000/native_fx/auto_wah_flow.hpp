/*
 * Declares the settings and running state of a stereo wah effect. convert builds an
 * auto_wah_params without touching an object, take_params copies it in, and process uses that copy
 * until the next one. State sits apart from params_, so new settings can arrive between blocks
 * without clearing filters or envelope; reset clears the state and leaves the settings.
 */
#pragma once

#include <array>
#include <cstdint>

#include "synth/mu2000/native_fx/effect_flow.hpp"
#include "synth/mu2000/native_fx/filter_stages.hpp"

namespace smu2000::native_fx {

// Coefficients of two linked stages: the suffix names the stage, and feed_2 brings the first
// stage's output into the second.
struct envelope_follower {
    float attack_1 = 0, decay_1 = 0, feed_2 = 0, subtract_2 = 0, decay_2 = 0, attack_2 = 0;
};

struct auto_wah_output_mix {
    float drive_left = 0, wah_left = 0, drive_right = 0, wah_right = 0;
};

struct auto_wah_params {
    std::array<float, 2> input_gain{};
    stereo_first_order low_shelf;
    stereo_first_order high_shelf;
    std::array<float, 2> detect_mix{};
    first_order_stage detect_filter;
    float detect_gain = 0;
    envelope_follower follower;
    first_order_stage smooth_filter;
    // The first three form the sweep position; sweep_floor is added only after that has been
    // raised to the fourth power.
    float env_depth = 0, lfo_depth = 0, sweep_offset = 0, sweep_floor = 0;
    std::array<float, 2> damping{};
    std::array<float, 2> low_feedback{};
    std::array<float, 2> svf_dry{};
    std::array<float, 2> svf_band{};
    std::array<float, 2> mono_mix{};
    first_order_stage drive_filter_1;
    first_order_stage drive_filter_2;
    float drive_gain = 0;
    std::array<float, 7> stage_gains{};
    std::array<float, 5> tap_weights{};
    float drive_level = 0;
    biquad_section cabinet_1, cabinet_2, cabinet_3;
    auto_wah_output_mix output_mix;
};
// Holds because the fields are all four-byte floats without padding; a new field has to change the
// count here.
static_assert(sizeof(auto_wah_params) == 82 * 4);

// Stereo wah: a state-variable filter per channel swept by wave[0], an envelope of the input or both, followed one
// sample later by a mono drive path through the clipping ladder and three cabinet filters.
class auto_wah_flow {
public:
    static constexpr process_form form = process_form::forward;

    static void convert(const effect_block_context& context, auto_wah_params& params, effect_type_words& words);
    void take_params(const auto_wah_params& params) { params_ = params; }
    const auto_wah_params& params() const { return params_; }
    void process(const float* in_left, const float* in_right, const effect_lfo_set& lfo, shared_memory_view,
                 float* out_left, float* out_right, int32_t frames);
    void reset();

private:
    struct channel_state {
        first_order_history low_shelf, high_shelf;
        // The state-variable filter's two memories, both read and rewritten for each frame.
        float band = 0, low = 0;
    };

    float sweep_coefficient(float envelope, float w) const;
    float state_variable(size_t c, float x, float f);
    float follow(float r);

    auto_wah_params params_{};
    std::array<channel_state, 2> channel_{};
    first_order_history detect_filter_, smooth_filter_, drive_filter_1_, drive_filter_2_;
    biquad_history cabinet_1_, cabinet_2_, cabinet_3_;
    float follower_1_ = 0, follower_2_ = 0;
    std::array<float, 2> wah_hold_{};  // the last wah output of the previous call, left and right
};

}  // namespace smu2000::native_fx
