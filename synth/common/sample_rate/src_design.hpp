#pragma once
// Run-time design of the converter's low-pass filter: a minimum-phase windowed-sinc filter for a ratio of
// input to output rate, as a table of 257 phase rows (256 phases of an input sample and a closing row), each
// row normalised to sum 1 so that a constant passes unchanged.

#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr int32_t kSrcPhases = 256;
inline constexpr int32_t kSrcPhaseRows = kSrcPhases + 1;
inline constexpr double kSrcMaxRatio = 24.0;

struct SrcTable {
    int32_t taps = 0;                 // always 3 d + 1
    std::vector<float> coefficients;  // taps x 257, phase by phase: phase k at k x taps .. k x taps + taps - 1

    const float* row(int32_t phase) const { return coefficients.data() + static_cast<size_t>(phase) * taps; }
};

// The design's sizes for a ratio: d (the half-length of the prototype in input samples), the taps, and the
// transform length of the minimum-phase step.
struct SrcDesignSize {
    int32_t halfLength;
    int32_t taps;
    size_t transformLength;
};
SrcDesignSize src_design_size(double ratio);

// Fills `table` for `ratio` (input rate / output rate). A ratio that is not a positive normal number, or is
// above 24, raises "SRC ratio" through src_raise_error before anything is allocated; `table` is then left as
// it was.
void src_design(SrcTable& table, double ratio);
