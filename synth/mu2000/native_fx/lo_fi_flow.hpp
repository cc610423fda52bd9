#pragma once

#include <array>
#include <cstdint>

#include "synth/mu2000/native_fx/effect_flow.hpp"
#include "synth/mu2000/native_fx/filter_stages.hpp"

namespace smu2000::native_fx {

struct lo_fi_params {
    float left_mix_left = 0, left_mix_right = 0, right_gain = 0;
    stereo_first_order input_filter;
    stereo_biquad input_eq;
    float hold_step = 0, hold_threshold = 0;
    float slew_limit = 0, slew_floor_scale = 0, slew_feedback = 0;
    float pre_gain = 0, mid_gain = 0, post_gain = 0;
    stereo_first_order post_filter_1;
    stereo_biquad post_eq;
    stereo_first_order post_filter_2;
    stereo_first_order post_filter_3;
    float delay_gain = 0;
    float dry_left = 0, wet_left = 0;
    float dry_right = 0, wet_right = 0, wet_left_to_right = 0;
};
static_assert(sizeof(lo_fi_params) == 61 * 4);

// Lowers the sample rate with a sample-and-hold on a phase accumulator, smooths the held steps with a slew limiter,
// shortens the word length by running the signal through the 24-bit stages at a level lowered by a power of two,
// and colours the result with filters.
class lo_fi_flow {
public:
    static constexpr process_form form = process_form::forward;
    static constexpr int32_t lfo_waves = 0;

    static void convert(const effect_block_context& context, lo_fi_params& params, effect_type_words& words);
    void take_params(const lo_fi_params& params) { params_ = params; }
    const lo_fi_params& params() const { return params_; }
    void process(const float* in_left, const float* in_right, const effect_lfo_set& lfo, shared_memory_view,
                 float* out_left, float* out_right, int32_t frames);
    void reset();

private:
    struct chain_state {
        first_order_history input_filter, post_filter_1, post_filter_2, post_filter_3;
        biquad_history input_eq, post_eq;
        float hold = 0;
        float slew = 0;
        float delay = 0;
    };

    float slew(float& state, float held, float floor_step) const;
    void run_chain(size_t c, float* v, int32_t frames);

    lo_fi_params params_{};
    std::array<chain_state, 2> chain_{};
    float hold_phase_ = 0;
};

}  // namespace smu2000::native_fx
