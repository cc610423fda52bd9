#pragma once
// The interpolation pass on vectors: four lanes of a group per sample, each lane picking the accumulator
// track and split steps of its own advance count, and the weight pairs of its own phase.

#include <array>
#include <cstdint>

namespace gs88::wave_lanes {

using Lanes = std::array<int32_t, 8>;

struct InterpolationJob {
    const Lanes* advanceCount;            // [s]: the lane's advances before sample s
    const Lanes* phaseTrack;              // [s]: the lane's phase before sample s
    std::array<const int32_t*, 8> track;  // per lane: accumulator x 4 with the weighted-delta mask, by advance
    std::array<const int32_t*, 8> steps;  // per lane: split steps, by advance
    Lanes keep;                           // -1 for block lanes; the others read advance 0 and are not used
    std::array<bool, 2> halves;           // lanes 0..3, 4..7: holding a block lane
    std::array<Lanes, 3> firstWeights;    // the weights of sample 0
    Lanes waveShift;
    Lanes* out;  // [s]: the interpolated wave
};

void interpolate(const InterpolationJob& job, int n);

void interpolateSse2(const InterpolationJob& job, int n);
void interpolateAvx2(const InterpolationJob& job, int n);

// The weights of a row as 16-bit pairs (w, 8 w): against a split step (step & 7, step >> 3) one 16-bit
// multiply-add gives w x step in 32 bits.
struct alignas(16) WeightPairs {
    std::array<int32_t, 4> pair;  // w0, w1, w2, 0
};

extern const std::array<WeightPairs, 128> kWeightPairs;

}  // namespace gs88::wave_lanes
