#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "synth/mu2000/native_fx/dyna_envelope.hpp"
#include "synth/mu2000/native_fx/effect_flow.hpp"

namespace smu2000::native_fx {

struct dyna_phaser_params {
    dyna_envelope_params envelope;
    std::array<float, 2> tap4{};  // left, right weight of the stage-4 output in the tap
    std::array<float, 2> tap5{};
    std::array<float, 2> tap6{};
    std::array<float, 2> chain_input{};  // weight of the equalised input at the head of the chain
    std::array<float, 2> feedback{};     // weight of the tap fed back to the head of the chain
    std::array<float, 2> dry{};
    std::array<float, 2> wet{};
};
static_assert(sizeof(dyna_phaser_params) == 40 * 4);
static_assert(offsetof(dyna_phaser_params, tap4) == 26 * 4);

// A stereo six-stage phaser whose all-pass coefficient follows the input envelope.
class dyna_phaser_flow {
public:
    static constexpr process_form form = process_form::forward;
    static constexpr int32_t lfo_waves = 0;
    static constexpr size_t stages = 6;

    static void convert(const effect_block_context& context, dyna_phaser_params& params, effect_type_words& words);
    void take_params(const dyna_phaser_params& params);
    void process(const float* in_left, const float* in_right, const effect_lfo_set& lfo, shared_memory_view,
                 float* out_left, float* out_right, int32_t frames);
    void reset();

private:
    // The chain input of the last sample, then the outputs of the six stages.
    using chain_state = std::array<float, stages + 1>;
    struct channel_weights {
        float tap4, tap5, tap6, chain_input, feedback, dry, wet;
    };

    dyna_phaser_params params_{};
    dyna_envelope_coefficients coefficients_{};
    dyna_envelope_state envelope_{};
    std::array<channel_weights, 2> weights_{};
    std::array<chain_state, 2> chain_{};
};

}  // namespace smu2000::native_fx
