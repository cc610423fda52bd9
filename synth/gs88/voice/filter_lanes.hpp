#pragma once
// The block filter pass on vectors: the state-variable filter and the amplitude of eight lanes per group, stepped
// in doubles. Every product (a 20-bit coefficient by a 24-bit state, 2^44 at most) and sum is exact there, scaling
// by a power of two is exact, truncation rounds toward zero as the integer division does, and the limits are
// clamps of integral values: the results are the bits of the per-sample integer step.

#include <array>
#include <cstdint>

namespace gs88::filter_lanes {

using Lanes = std::array<int32_t, 8>;

// One group's pass: per sample s the planes' inputs, and out[s + 1] the amplified output of sample s. The three
// filter states are read at the start and hold the states after the last sample at the end.
struct GroupJob {
    const Lanes* waveSample;
    const Lanes* amplitude;
    const Lanes* cutoff;   // low four bits clear
    const Lanes* damping;  // low four bits clear
    int amplitudeStep;     // 8: one row per sample; 0: row 0 holds for the block
    int coefficientStep;   // likewise for cutoff and damping
    Lanes* out;
    Lanes lowPass;
    Lanes bandPass;
    Lanes filterOutput;
    Lanes mode;
};

// Runs one or two groups for n samples, side by side so that their chains overlap.
void run(GroupJob* jobs, int count, int n);

void runSse2(GroupJob* jobs, int count, int n);
void runAvx2(GroupJob* jobs, int count, int n);

}  // namespace gs88::filter_lanes
