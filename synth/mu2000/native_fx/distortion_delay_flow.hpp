#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "synth/mu2000/native_fx/auto_wah_flow.hpp"
#include "synth/mu2000/native_fx/distortion_input_stage.hpp"
#include "synth/mu2000/native_fx/effect_flow.hpp"
#include "synth/mu2000/native_fx/feedback_delay_stage.hpp"
#include "synth/mu2000/native_fx/filter_stages.hpp"
#include "synth/mu2000/native_fx/params_stamp.hpp"

namespace smu2000::native_fx {

struct distortion_delay_params {
    std::array<float, 2> input_mix{};
    first_order_stage input_filter;
    float input_level = 0;
    float detect_gain = 0;
    envelope_follower follower;
    float control_gain = 0;
    input_stage_params curve;
    float vca_depth = 0, vca_direct = 0;
    first_order_stage pre_filter;
    std::array<float, 8> stage_gains{};
    std::array<float, 5> tap_weights{};
    float drive_level = 0;
    biquad_section cabinet_1, cabinet_2;
    first_order_stage post_filter;
    std::array<float, 4> output_mix{};  // left: input, drive; right: input, drive
    feedback_delay_settings delay;
};
static_assert(sizeof(distortion_delay_params) == 85 * 4);

// A compressor-like VCA on the mono sum, driven through the saturating ladder and two cabinet filters, crossfaded
// with the dry input per channel and sent through the stereo feedback delay.
class distortion_delay_flow {
public:
    static constexpr process_form form = process_form::forward;
    static constexpr int32_t lfo_waves = 0;

    static void convert(const effect_block_context& context, distortion_delay_params& params, effect_type_words& words);
    void take_params(const distortion_delay_params& params) {
        params_ = params;
        params_stamp_ = next_params_stamp();
    }
    const distortion_delay_params& params() const { return params_; }
    uint64_t params_stamp() const { return params_stamp_; }
    void process(const float* in_left, const float* in_right, const effect_lfo_set& lfo, shared_memory_view,
                 float* out_left, float* out_right, int32_t frames);
    // Up to four blocks side by side, one per lane; the same samples as a process call each.
    static void process_lanes(std::span<distortion_delay_flow* const> flows, std::span<const lane_signals> signals,
                              int32_t frames);
    void reset();

private:
    friend struct distortion_delay_lanes;

    distortion_delay_params params_{};
    uint64_t params_stamp_ = 0;
    biquad_history cabinet_1_, cabinet_2_;
    first_order_history input_filter_, pre_filter_, post_filter_;
    float peak_ = 0, level_ = 0;
    input_stage_state curve_state_;
    float drive_hold_ = 0;
    feedback_delay_memory delay_;
};

}  // namespace smu2000::native_fx
