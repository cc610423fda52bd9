#pragma once
// The sample-rate converter's running state: stereo input frames kept as history before a fractional read
// position that moves by the ratio (input frames per output frame) at each output frame. The filter table
// is applied causally, tap 0 to the newest input frame of the window; without a table (a ratio within 1e-9
// of 1) frames pass through unchanged.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "synth/common/sample_rate/src_design.hpp"

inline constexpr size_t kSrcBlendedRows = 4;
inline constexpr uint64_t kSrcNoBlendedRow = ~uint64_t(0);

struct SrcState {
    std::unique_ptr<SrcTable> table;  // null in pass-through
    std::vector<float> history;       // interleaved left/right input frames, oldest first
    double position = 0.0;            // read position in input frames from the start of `history`
    double ratio = 1.0;               // input frames per output frame
    uint64_t history_frames = 0;      // taps - 1; 0 in pass-through
    // The table's rows laid out for a forward walk over the interleaved frames of a window, oldest first: row p
    // holds tap taps - 1 - i at 2 i and 2 i + 1 (the same coefficient for left and right). Empty without a table.
    std::vector<float> stereo_rows;
    // The last few rows interpolated between two phase rows, keyed by the lower row (high word) and the blend's
    // bits (low word): a ratio of small integers reads the same fractions over and over. Empty slots hold
    // kSrcNoBlendedRow, which no row's key equals (a blend below 1 never has all bits set).
    std::vector<float> blended_rows;  // kSrcBlendedRows rows of stereo_rows' width, aligned and padded
    std::array<uint64_t, kSrcBlendedRows> blended_key{};
    uint32_t blended_next = 0;                       // the slot a miss fills
    std::array<uint8_t, kSrcPhases> blended_hint{};  // the slot a row of each lower phase row went to last
};

// Sets the state up for `inputRate` to `outputRate`, with room for `block` input frames beyond the history.
// A new table replaces the old only once it is designed, so a ratio that raises leaves the state's table.
void src_setup(SrcState& state, double inputRate, double outputRate, size_t block);

// Releases the history and the table.
void src_free(SrcState& state);

// Appends `frames` interleaved stereo input frames.
void src_push(SrcState& state, const float* frames, size_t count);

// Makes up to `count` output frames into `out` (interleaved stereo) from the frames pushed so far, drops the
// input frames no later output needs, and returns the number made.
size_t src_pull(SrcState& state, float* out, size_t count);
