#pragma once

#include <cstdint>

namespace smu2000 {

// Where a wave's samples lie for one interpolation pass: sample p at the address origin + 2p, or with byte_samples
// the byte at origin + p, which is the sample's high byte. The origin is kept as an integer, since it may lie outside
// the samples read: only positions inside them are read through it.
struct sample_view {
    uintptr_t origin = 0;
    uint8_t byte_samples = 0;
};

// The view of samples whose first, at window, is the sample at position window_start.
inline sample_view view_of(const int16_t* window, int64_t window_start) {
    return {uintptr_t(window) - uintptr_t(window_start) * sizeof(int16_t)};
}

// Whether this machine interpolates eight frames to a vector.
bool interpolation_wide_supported();

// The lowest and highest of count positions (count at least 1).
struct position_range {
    int64_t lowest;
    int64_t highest;
};
position_range position_range_wide(const int64_t* position, int32_t count);

// count frames whose taps all lie in the view, each from its position and phase: y clamped to 16 bits,
// out[j] = y x 2^-17. Returns the last frame's y, last_y when count is 0.
int32_t interpolate_frames_wide(sample_view view, const int64_t* position, const int32_t* phase, int32_t count,
                                float* out, int32_t last_y);

}  // namespace smu2000
