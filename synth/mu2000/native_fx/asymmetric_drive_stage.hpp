#pragma once

#include <cstdint>

namespace smu2000::native_fx {

// A saturating drive blended with the mean-free square of its biased output: blend 0 is the plain drive, blend
// near 1 leaves only even harmonics.
struct asymmetric_drive_settings {
    float gain = 0, bias = 0, dc_coefficient = 0, blend = 0, level = 0;
};

// dc_state is the tracked mean of the square; in and out may be the same array.
void asymmetric_drive_stage(const asymmetric_drive_settings& s, float& dc_state, const float* in, float* out,
                            int32_t n);

}  // namespace smu2000::native_fx
