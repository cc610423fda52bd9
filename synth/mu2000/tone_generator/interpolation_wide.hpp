#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace smu2000 {

struct position_steps;

// How a view's samples are packed: 16-bit words, sample p at origin + 2p; bytes, sample p's high byte at origin + p;
// or 12 bits each, least significant first, sample p starting at origin + floor(3p / 2), in the high half of that
// byte when p is odd, as a sample's top twelve bits.
enum class sample_packing : uint8_t { words, bytes, twelve_bits };

// Where a wave's samples lie for one interpolation pass. The origin is kept as an integer, since it may lie outside
// the samples read: only positions inside them are read through it.
struct sample_view {
    uintptr_t origin = 0;
    sample_packing packing = sample_packing::words;
};

// The view of samples whose first, at window, is the sample at position window_start.
inline sample_view view_of(const int16_t* window, int64_t window_start) {
    return {uintptr_t(window) - uintptr_t(window_start) * sizeof(int16_t)};
}

// Whether this machine interpolates eight frames to a vector.
bool interpolation_wide_supported();

// The lowest and highest of count positions base + offset[j] (count at least 1).
struct position_range {
    int64_t lowest;
    int64_t highest;
};
position_range position_range_wide(int64_t base, const int32_t* offset, int32_t count);
// Whether all of count positions base + offset[j] (count at least 1) lie from low to high.
bool positions_within_wide(int64_t base, const int32_t* offset, int32_t count, int64_t low, int64_t high);

// One packing's interpolation of frames first to first + count - 1 of the steps through a view's origin; by
// packing (words, bytes, 12 bits), so that a call takes its packing's way at once.
using steps_interpolation = int32_t (*)(uintptr_t origin, const position_steps& steps, int32_t first, int32_t count,
                                        float* out, int32_t last_y);
extern const std::array<steps_interpolation, 3> steps_interpolations;

// One packing's interpolation of a call's frames 0 to count - 1 of the steps through a view's origin, for counts of
// one kind: the whole sub-block, eight frames or more short of it, or fewer. A batch of voices that all step the same
// count chooses its row of them once, and each call then takes its way at once.
using count_interpolation = void (*)(uintptr_t origin, const position_steps& steps, int32_t count, float* out);
using count_interpolations = std::array<count_interpolation, 3>;
// The row for count frames, by packing.
const count_interpolations& interpolations_for(int32_t count);

// Frames first to first + count - 1 of the steps, whose taps all lie in the view, each from its position and phase:
// y clamped to 16 bits, out[j] = y x 2^-17 for the frame first + j. Returns the last frame's y, last_y when count is
// 0. A frame's taps are read eight bytes at a time, so up to eight bytes past a frame's first tap must be there to
// read.
inline int32_t interpolate_steps_wide(sample_view view, const position_steps& steps, int32_t first, int32_t count,
                                      float* out, int32_t last_y) {
    return steps_interpolations[size_t(view.packing)](view.origin, steps, first, count, out, last_y);
}

// The same for frames 0 to count - 1 through the row that interpolations_for(count) gives, with no last y.
inline void interpolate_frames_wide(sample_view view, const position_steps& steps, int32_t count, float* out,
                                    const count_interpolations& row) {
    row[size_t(view.packing)](view.origin, steps, count, out);
}

}  // namespace smu2000
