#pragma once

#include <array>
#include <cstdint>

#include "synth/mu2000/native_fx/asymmetric_drive_stage.hpp"
#include "synth/mu2000/native_fx/effect_flow.hpp"
#include "synth/mu2000/native_fx/feedback_delay_stage.hpp"
#include "synth/mu2000/native_fx/filter_stages.hpp"

namespace smu2000::native_fx {

struct v_distortion_params {
    std::array<float, 2> input_mix{};
    first_order_stage input_filter_1;
    biquad_section input_biquad;
    first_order_stage input_filter_2;
    asymmetric_drive_settings amp;
    float shaper_gain = 0, shaper_linear = 0, shaper_cubic = 0;
    float post_gain = 0;
    biquad_section tone_biquad_1, tone_biquad_2;
    first_order_stage tone_filter_1, tone_filter_2, tone_filter_3;
    first_order_stage cabinet_filter_1;
    biquad_section cabinet_biquad;
    first_order_stage cabinet_filter_2;
    float output_level = 0;
    std::array<float, 3> output_mix{};  // left dry, right dry, drive
    feedback_delay_settings delay;
};
static_assert(sizeof(v_distortion_params) == 71 * 4);

// An amplifier model: the mono sum through input filters, the asymmetric drive and a cubic shaper, then tone and
// cabinet filters chosen from ROM tables, crossfaded with the dry input and sent through the feedback delay.
class v_distortion_flow {
public:
    static constexpr process_form form = process_form::forward;
    static constexpr int32_t lfo_waves = 0;

    static void convert(const effect_block_context& context, v_distortion_params& params, effect_type_words& words);
    void take_params(const v_distortion_params& params) { params_ = params; }
    const v_distortion_params& params() const { return params_; }
    void process(const float* in_left, const float* in_right, const effect_lfo_set& lfo, shared_memory_view,
                 float* out_left, float* out_right, int32_t frames);
    void reset();

private:
    v_distortion_params params_{};
    first_order_history input_filter_1_, input_filter_2_, tone_filter_1_, tone_filter_2_, tone_filter_3_;
    first_order_history cabinet_filter_1_, cabinet_filter_2_;
    biquad_history input_biquad_, tone_biquad_1_, tone_biquad_2_, cabinet_biquad_;
    float dc_state_ = 0;
    float shaper_hold_ = 0;
    feedback_delay_memory delay_;
};

}  // namespace smu2000::native_fx
