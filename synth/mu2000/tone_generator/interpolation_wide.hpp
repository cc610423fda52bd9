#pragma once

#include <cstdint>

namespace smu2000 {

// Whether this machine interpolates eight frames to a vector.
bool interpolation_wide_supported();

// count frames whose taps all lie in the window (its first sample at position window_start), each from its position
// and phase: y clamped to 16 bits, out[j] = y x 2^-17. Returns the last frame's y, last_y when count is 0.
int32_t interpolate_frames_wide(const int16_t* window, int64_t window_start, const int64_t* position,
                                const int32_t* phase, int32_t count, float* out, int32_t last_y);

}  // namespace smu2000
