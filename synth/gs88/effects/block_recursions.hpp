#pragma once
// The first-order recursions of a block run in one pass: up to four sends' DC blockers and pre-LPFs, up to four tank
// halves' damping and both channels' EQ shelves, each chain in one 64-bit lane of four vectors stepped once a sample,
// so that their latencies overlap. The pass first steps without the 29-bit wraps and 24-bit saturations on the chains
// and checks afterwards that every value they would have acted on lay inside the 24-bit range, where neither changes
// anything; otherwise it steps again with them. The words and states are those of the per-sample arithmetic.
// Only for processors with AVX2 (blockKernelsAvailable).

#include <array>
#include <cstdint>

namespace gs88 {

// A send's conditioning, its DC blocker and pre-LPF, from its wrapped input; sums[t] gets the low 32 bits of the
// pre-LPF sum. Left out of the pass when in is null.
struct SendRecursion {
    const int32_t* in = nullptr;
    int32_t dcGain = 0;
    int32_t dcFeedback = 0;
    int32_t lpfInput = 0;
    int32_t lpfFeedback = 0;
    int32_t* dc = nullptr;
    int32_t* lpf = nullptr;
    int32_t* sums = nullptr;
};

// A tank half's damping, y = satWrap(input + y x feedback / 8192); out[t] is y after sample t. Left out of the pass
// when input is null.
struct DampRecursion {
    const int32_t* input;
    int32_t feedback;
    int32_t* state;
    int32_t* out;
};

// A channel's two shelves from the low shelf's feed-forward sums: y1 and y2 are histories ([0] before the run, [t + 1]
// after sample t), out[t] the high shelf's wrapped word. Left out of the pass when input is null.
struct EqRecursion {
    const int32_t* input;
    int32_t low2;
    int32_t high0;
    int32_t high1;
    int32_t high2;
    int32_t* y1;
    int32_t* y2;
    int32_t* out;
};

// n from 1 to kLongestRun; the inputs are read, and the outputs written, up to whole vectors past n. The EQs share
// their lanes with the first two dampings: where an EQ joins, that damping must be left out.
void runRecursions(const std::array<SendRecursion, 4>& sends, const std::array<DampRecursion, 4>& damping,
                   const std::array<EqRecursion, 2>& eq, int n);

}  // namespace gs88
