#pragma once

#include <array>
#include <cstdint>

namespace smu2000::native_fx {

// A piecewise-linear curve of eight clipped segments that turns an envelope into a dynamic gain, smoothed by a
// filter that sees the curve one sample late.
struct input_stage_params {
    std::array<float, 8> curve_offsets{};
    std::array<float, 8> curve_slopes{};
    float curve_base = 0;
    float smooth_b0 = 0, smooth_b1 = 0, smooth_a1 = 0;
};
static_assert(sizeof(input_stage_params) == 20 * 4);

struct input_stage_state {
    float t1 = 0;  // last curve value of the previous call
    float t2 = 0;  // the one before
    float y1 = 0;  // last output
};

// in and out may be the same array.
void distortion_input_stage(const input_stage_params& params, input_stage_state& state, const float* in, float* out,
                            int32_t n);

}  // namespace smu2000::native_fx
