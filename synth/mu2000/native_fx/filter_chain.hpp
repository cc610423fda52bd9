#pragma once

#include <array>
#include <cstdint>

namespace smu2000::native_fx {

struct first_order_stage {
    float b0 = 0;  // current input
    float b1 = 0;  // previous input
    float a1 = 0;  // previous output
};

// The input filter of the chorus-type effects: two first-order stages around an optional biquad, each stage stored
// as a 24-bit word.
struct filter_chain {
    first_order_stage stage_a;
    first_order_stage stage_c;
    std::array<float, 5> biquad{};  // current input, input 1 and 2 back, output 1 and 2 back
    bool biquad_on = false;
    float prev_input = 0;
    float prev_stage_a = 0;
    float prev_stage_b = 0;
    float prev_stage_c = 0;
    std::array<float, 4> biquad_history{};  // input 1 back, input 2 back, output 1 back, output 2 back

    void clear_history();
};

// Filters count samples of in, scaled by gain at the input, into out (a distinct array).
void run_filter_chain(filter_chain& chain, float gain, const float* in, float* out, int32_t count);

// The left and the right chain side by side, frame by frame: the same results as two run_filter_chain calls, with
// the two recursions overlapping.
void run_filter_chain_pair(std::array<filter_chain, 2>& chains, const std::array<float, 2>& gains, const float* in_left,
                           const float* in_right, float* out_left, float* out_right, int32_t count);

}  // namespace smu2000::native_fx
