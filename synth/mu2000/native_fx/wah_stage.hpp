#pragma once

#include <array>
#include <cstdint>

namespace smu2000::native_fx {

// The wah's clipping ladder: three gains into the first tap, then four more gain steps, each tapped; every step
// saturates at the 24-bit range, so a large signal settles at the weighted sum of saturated taps. input and output
// may be the same array.
void wah_stage(const std::array<float, 7>& stage_gains, const std::array<float, 5>& tap_weights, const float* input,
               float* output, int32_t n);

}  // namespace smu2000::native_fx
