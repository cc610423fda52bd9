#pragma once

#include <array>
#include <cstdint>

#include "synth/mu2000/native_fx/auto_wah_flow.hpp"
#include "synth/mu2000/native_fx/effect_flow.hpp"
#include "synth/mu2000/native_fx/feedback_delay_stage.hpp"
#include "synth/mu2000/native_fx/filter_stages.hpp"

namespace smu2000::native_fx {

struct wah_distortion_delay_params {
    std::array<float, 2> input_gain{};
    stereo_first_order low_shelf, high_shelf;
    std::array<float, 2> detect_mix{};
    first_order_stage detect_filter;
    float detect_gain = 0;
    envelope_follower follower;
    first_order_stage smooth_filter;
    float env_depth = 0, sweep_offset = 0, sweep_floor = 0;
    float damping = 0, low_feedback = 0;
    std::array<float, 4> svf_mix{};  // left: input, band; right: input, band
    std::array<float, 2> mono_mix{};
    first_order_stage drive_filter_1, drive_filter_2;
    float drive_gain = 0;
    std::array<float, 7> stage_gains{};
    std::array<float, 5> tap_weights{};
    float drive_level = 0;
    first_order_stage post_filter_1;
    biquad_section post_biquad;
    first_order_stage post_filter_2;
    std::array<float, 4> output_mix{};  // left: wah, drive; right: wah, drive
    feedback_delay_settings delay;
};
static_assert(sizeof(wah_distortion_delay_params) == 90 * 4);

// An envelope-swept state-variable wah on the mono sum, a clipping-ladder drive one sample behind it, and the
// stereo feedback delay after their mix.
class wah_distortion_delay_flow {
public:
    static constexpr process_form form = process_form::forward;
    static constexpr int32_t lfo_waves = 0;

    static void convert(const effect_block_context& context, wah_distortion_delay_params& params,
                        effect_type_words& words);
    void take_params(const wah_distortion_delay_params& params) { params_ = params; }
    const wah_distortion_delay_params& params() const { return params_; }
    const feedback_delay_memory& delay_memory() const { return delay_; }
    void process(const float* in_left, const float* in_right, const effect_lfo_set& lfo, shared_memory_view,
                 float* out_left, float* out_right, int32_t frames);
    void reset();

private:
    // Everything the recurrences carry from one call to the next; a call works on a local copy, so that the
    // compiler keeps it in registers.
    struct recurrence_state {
        std::array<first_order_history, 2> low_shelf{}, high_shelf{};
        first_order_history detect_filter, smooth_filter, drive_filter_1, drive_filter_2;
        first_order_history post_filter_1, post_filter_2;
        biquad_history post_biquad;
        float peak = 0, level = 0;
        float band = 0, low = 0;
        float wah_left_hold = 0, wah_right_hold = 0, drive_hold = 0;
    };

    // The call in the form of the register steps that suits its length.
    template <class Steps>
    void run(const float* in_left, const float* in_right, float* out_left, float* out_right, int32_t frames);

    wah_distortion_delay_params params_{};
    recurrence_state state_{};
    feedback_delay_memory delay_;
};

}  // namespace smu2000::native_fx
