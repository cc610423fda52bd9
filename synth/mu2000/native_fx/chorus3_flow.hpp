#pragma once

#include <array>
#include <cstdint>

#include "synth/mu2000/native_fx/chorus_core.hpp"
#include "synth/mu2000/native_fx/effect_flow.hpp"

namespace smu2000::native_fx {

struct chorus3_params {
    std::array<float, 2> input_gain{};  // left, right
    std::array<float, 2> stage_a_b1{}, stage_a_a1{}, stage_a_b0{};
    std::array<float, 2> biquad_in1{}, biquad_in2{}, biquad_out1{}, biquad_out2{}, biquad_in0{};
    std::array<float, 2> stage_c_b1{}, stage_c_a1{}, stage_c_b0{};
    std::array<int32_t, 4> tap_delay{};
    std::array<int32_t, 4> tap_memory{};
    std::array<float, 4> tap_depth{};
    float left_to_memory_left = 0;
    float right_to_memory_left = 0;
    std::array<float, 2> tap_feedback_left{};  // taps 0 and 1
    float right_to_memory_right = 0;
    std::array<float, 2> tap_feedback_right{};  // taps 2 and 3
    std::array<float, 4> tap_out_gain{};
    std::array<float, 2> dry_gain{}, wet_gain{};
};
static_assert(sizeof(chorus3_params) == 51 * 4);

// The four-tap chorus as a variation or insertion effect: filter chains with their biquads on, a dry path, and the
// taps modulated by wave[3], wave[5], wave[2] and wave[4], each one sample late across sub-blocks.
class chorus3_flow {
public:
    static constexpr process_form form = process_form::split;

    chorus3_flow();

    static void convert(const effect_block_context& context, chorus3_params& params, effect_type_words& words);
    void take_params(const chorus3_params& params);
    void process(const float* in_left, const float* in_right, const effect_lfo_set& lfo, shared_memory_view,
                 float* out_left, float* out_right, int32_t frames);
    void reset();
    int32_t block_size() const { return core_.block_size(); }
    const chorus_core& core() const { return core_; }

private:
    chorus_core core_;
    std::array<float, 6> held_lfo_{};
};

}  // namespace smu2000::native_fx
