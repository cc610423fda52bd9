#pragma once
// The block filter pass on vectors: the state-variable filter and the amplitude of eight lanes per group, stepped
// in doubles. Every product (a 20-bit coefficient by a 24-bit state, 2^44 at most) and sum is exact there, scaling
// by a power of two is exact, truncation rounds toward zero as the integer division does, and the limits are
// clamps of integral values: the results are the bits of the per-sample integer step.

#include <cstdint>

namespace gs88::filter_lanes {

// What a group's filters can reach within 256 samples at the cutoffs and dampings they were formed for, lane by
// lane: zeroed at first, then left to the pass, which starts a chain's afresh when its coefficients change. A free
// filter's steps from a low-pass of 1 and from a band-pass of 1 are followed as far as a block has needed; per output
// (low-pass, high-pass, band-pass, high-pass less low-pass) the largest magnitude and the sum of the magnitudes of each
// track bound what the starting states, the input and the truncations can add (the filter is linear but for them).
struct LaneBounds {
    int32_t cutoff[8];
    int32_t damping[8];
    int32_t steps[8];       // of the tracks, the same across a chain's lanes
    double track[2][2][8];  // [from low-pass, from band-pass][low-pass, band-pass] after `steps` free steps
    double peak[2][4][8];   // [track][output]
    double sum[2][4][8];
};

// One group's pass: planes of eight lanes per sample, per sample s the inputs and out row s + 1 the amplified
// output of sample s. The three filter states are read at the start and hold the states after the last sample at
// the end. (Plain arrays: the instruction-set variants share no inline code with the rest of the build.)
struct GroupJob {
    const int32_t* waveSample;
    const int32_t* amplitude;
    const int32_t* cutoff;   // low four bits clear
    const int32_t* damping;  // low four bits clear
    int amplitudeStep;       // 8: one row per sample; 0: row 0 holds for the block
    int coefficientStep;     // likewise for cutoff and damping
    int32_t* out;
    int32_t lowPass[8];
    int32_t bandPass[8];
    int32_t filterOutput[8];
    int32_t mode[8];
    int32_t peak[8];  // out: the largest magnitude of the lane's amplified outputs
    // Where the inputs are known to stay within inputBound in magnitude, the bounds kept for the group: blocks
    // whose coefficients hold and whose states the bounds keep clear of the limits need no check afterwards.
    LaneBounds* bounds;
    int32_t inputBound;
    // Where not null, each lane's row of outputs (rows[j][i] = out row i, j the lane), into which a pass may move whole
    // stretches of eight rows itself: rowsWritten (out) tells that rows 0..rowsWritten - 1 are there, and from there on
    // the out rows hold them. Without rows, or with rowsWritten 0, the out rows hold every output.
    int32_t* const* rows;
    int rowsWritten;
};

// Runs one or two groups for n samples, side by side so that their chains overlap.
void run(GroupJob* jobs, int count, int n);

void runSse2(GroupJob* jobs, int count, int n);
void runAvx2(GroupJob* jobs, int count, int n);

}  // namespace gs88::filter_lanes
