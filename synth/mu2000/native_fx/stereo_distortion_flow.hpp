/*
 * Holds the settings and filter memory of a two-channel distortion. convert is static and fills a
 * parameter set without touching a flow object; take_params then copies that set in whole, leaving
 * the filter histories running, while reset clears the histories and leaves the settings.
 */
#pragma once

#include <array>
#include <cstdint>

#include "synth/mu2000/native_fx/effect_flow.hpp"
#include "synth/mu2000/native_fx/filter_stages.hpp"

namespace smu2000::native_fx {

struct stereo_distortion_params {
    std::array<float, 2> input_gain{};
    stereo_first_order filter_1, filter_2;
    std::array<std::array<float, 8>, 2> stage_gains{};
    std::array<std::array<float, 5>, 2> tap_weights{};
    std::array<float, 2> drive_level{};
    stereo_biquad tone_1, tone_2, tone_3;
    std::array<float, 2> dry{};
    std::array<float, 2> wet{};
};
// 76 floats: 14 for input gain and first-order filters, 26 for stage gains and tap weights, 2 for
// drive level, 30 for tone filters, 4 for dry and wet. A new field or padding stops the build.
static_assert(sizeof(stereo_distortion_params) == 76 * 4);

// Two separate drive chains, one per channel: input gain, two first-order filters, the saturating ladder, a level
// and three tone filters, mixed with the channel's own undelayed input.
class stereo_distortion_flow {
public:
    static constexpr process_form form = process_form::per_channel;
    static constexpr int32_t lfo_waves = 0;

    static void convert(const effect_block_context& context, stereo_distortion_params& params,
                        effect_type_words& words);
    void take_params(const stereo_distortion_params& params) { params_ = params; }
    const stereo_distortion_params& params() const { return params_; }
    void process_channel(size_t c, const float* in, const effect_lfo_set& lfo, shared_memory_view, float* out,
                         int32_t frames);
    void reset() { channel_ = {}; }

private:
    struct channel_state {
        first_order_history filter_1, filter_2;
        biquad_history tone_1, tone_2, tone_3;
    };

    stereo_distortion_params params_{};
    std::array<channel_state, 2> channel_{};
};

}  // namespace smu2000::native_fx
