#pragma once

#include <array>
#include <cstdint>

#include "synth/mu2000/native_fx/effect_flow.hpp"
#include "synth/mu2000/native_fx/filter_stages.hpp"

namespace smu2000::native_fx {

// A direct-form-II biquad per channel, stored in the order its program reads the coefficients.
struct stereo_direct_form_2 {
    std::array<float, 2> b0{}, a1{}, a2{}, b1{}, b2{};
};

struct isolator_params {
    std::array<float, 2> low_fb_a{}, low_fb_b{}, high_fb_a{}, high_fb_b{};
    std::array<float, 2> low_in_sign{}, low_in_gain{};
    stereo_biquad low_band_filter;
    std::array<float, 2> low_step_1{}, low_step_2{};
    stereo_biquad low_filter;
    std::array<float, 2> high_in_sign{}, high_in_gain{};
    stereo_biquad high_filter;
    std::array<float, 2> high_step_1{}, high_step_2{};
    stereo_direct_form_2 mid_filter;
    std::array<float, 2> dry_level{}, low_level{}, mid_level{}, high_level{};
    std::array<float, 2> low_delay{};
};
static_assert(sizeof(isolator_params) == 74 * 4);

// A three-band isolator: two state-variable splitters and their biquads cut each channel into a low, a mid and a
// high band at two fixed crossovers; the low band passes a short delay so that the bands line up again.
class isolator_flow {
public:
    static constexpr process_form form = process_form::forward;
    static constexpr int32_t lfo_waves = 0;
    static constexpr int32_t initial_delay = 5;

    static void convert(const effect_block_context& context, isolator_params& params, effect_type_words& words);
    void take_params(const isolator_params& params);
    const isolator_params& params() const { return params_; }
    int32_t delay(size_t channel) const { return delay_[channel]; }
    void process(const float* in_left, const float* in_right, const effect_lfo_set& lfo,
                 shared_memory_view shared_memory, float* out_left, float* out_right, int32_t frames);
    void reset() { state_ = {}; }

private:
    static constexpr uint32_t ring_mask = 15;

    struct channel_state {
        float w = 0, v = 0, u2 = 0, u3 = 0;
        biquad_history low_band_filter, low_filter, high_filter;
        float w1 = 0, w2 = 0;
        std::array<float, ring_mask + 1> ring{};
        uint32_t counter = 0;
    };
    static_assert(sizeof(channel_state) == 35 * 4);

    isolator_params params_{};
    std::array<int32_t, 2> delay_{initial_delay, initial_delay};
    std::array<channel_state, 2> state_{};
};

}  // namespace smu2000::native_fx
