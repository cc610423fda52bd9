#pragma once

#include <array>
#include <cstdint>

#include "synth/mu2000/native_fx/effect_flow.hpp"
#include "synth/mu2000/native_fx/filter_chain.hpp"

namespace smu2000::native_fx {

struct phaser_params {
    std::array<float, 2> input_gain{};  // left, right
    std::array<float, 2> stage_a_b1{}, stage_a_a1{}, stage_a_b0{};
    std::array<float, 2> stage_c_b1{}, stage_c_a1{}, stage_c_b0{};
    float sweep_phase = 0;
    std::array<float, 2> sweep_gain{}, sweep_offset{};
    std::array<float, 5> tap_left{};   // outputs of left stages 2 to 6
    std::array<float, 5> tap_right{};  // and of the right ones
    std::array<float, 2> coef_offset{};
    float mix_p1 = 0, mix_p2 = 0, mix_r1 = 0, mix_r5 = 0;
    float in_l_fl = 0, in_l_fr = 0, in_l_p1 = 0, in_l_p2 = 0;
    float in_r_fr = 0, in_r_p2 = 0, in_r_p1 = 0;
    std::array<float, 2> dry_gain{}, wet_gain{};
};
static_assert(sizeof(phaser_params) == 46 * 4);

// Two coupled chains of six first-order all-pass stages whose common coefficient wave[0] sweeps through a squaring
// curve; a chosen stage feeds back into either chain's input.
class phaser_flow {
public:
    static constexpr process_form form = process_form::forward;

    static void convert(const effect_block_context& context, phaser_params& params, effect_type_words& words);
    void take_params(const phaser_params& params);
    void process(const float* in_left, const float* in_right, const effect_lfo_set& lfo, shared_memory_view,
                 float* out_left, float* out_right, int32_t frames);
    void reset();
    const phaser_params& params() const { return params_; }

private:
    struct all_pass_chain {
        float x = 0;               // previous chain input
        std::array<float, 6> y{};  // previous outputs of the six stages
    };

    float left_coefficient(float w) const;
    float right_coefficient(float w) const;
    static void run_chain(all_pass_chain& chain, float c, float input);

    phaser_params params_{};
    std::array<filter_chain, 2> input_stage_{};
    all_pass_chain allpass_left_{};
    all_pass_chain allpass_right_{};
};

}  // namespace smu2000::native_fx
