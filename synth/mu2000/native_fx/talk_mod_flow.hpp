/*
 * Declares the settings and running state of a vowel effect with an envelope-controlled drive
 * path. convert is static and fills a talk_mod_params; take_params copies it into the flow, and
 * process works from that copy. Filter histories, followers and held samples persist between
 * process calls until reset clears them, which leaves the settings in place.
 */
#pragma once

#include <array>
#include <cstdint>

#include "synth/mu2000/native_fx/distortion_input_stage.hpp"
#include "synth/mu2000/native_fx/effect_flow.hpp"
#include "synth/mu2000/native_fx/filter_stages.hpp"

namespace smu2000::native_fx {

struct talk_mod_params {
    float mix_left = 0, mix_right = 0;
    biquad_section input_eq;
    float drive_gain = 0;
    float detect_gain = 0;
    // The attack factors scale the incoming level and the decay factors each follower's own past;
    // feed_2 passes the first follower into the second.
    float attack_1 = 0, decay_1 = 0, attack_2 = 0, feed_2 = 0, subtract_2 = 0, decay_2 = 0;
    float env_gain = 0;
    input_stage_params curve;
    float shape_linear = 0, shape_square = 0;
    first_order_stage post_filter;
    float formant_mix_left = 0, formant_mix_right = 0, formant_mix_drive = 0;
    std::array<float, 4> formant_gain{};
    std::array<float, 4> formant_damping{};
    std::array<float, 4> formant_freq{};
    std::array<float, 4> formant_band_fb{};
    std::array<float, 4> formant_low_fb{};
    std::array<float, 4> formant_band_weight{};
    float level_left = 0, level_right = 0;
};
// Fifty floats outside curve plus twenty in it, without padding; a field added or removed must
// change this count.
static_assert(sizeof(talk_mod_params) == 70 * 4);

// Imposes a vowel: an envelope-shaped drive path, mixed with the dry inputs, through four state-variable formant
// filters whose settings come from the program ROM's vowel table.
class talk_mod_flow {
public:
    static constexpr process_form form = process_form::forward;
    static constexpr int32_t lfo_waves = 0;

    static void convert(const effect_block_context& context, talk_mod_params& params, effect_type_words& words);
    void take_params(const talk_mod_params& params) { params_ = params; }
    const talk_mod_params& params() const { return params_; }
    void process(const float* in_left, const float* in_right, const effect_lfo_set& lfo, shared_memory_view,
                 float* out_left, float* out_right, int32_t frames);
    void reset();

private:
    // Advances both followers, so it must run exactly once per sample, in order.
    float follow(float e);
    float formant(size_t i, float u);

    talk_mod_params params_{};
    biquad_history input_eq_state_;
    first_order_history post_filter_state_;
    float follower_1_ = 0, follower_2_ = 0;
    input_stage_state curve_state_;
    std::array<float, 4> formant_band_{};
    std::array<float, 4> formant_low_{};
    // One sample each of the shaped drive and of the signal between filters 1 and 2, carried into
    // the next call.
    float drive_hold_ = 0;
    float formant_hold_ = 0;
};

}  // namespace smu2000::native_fx
