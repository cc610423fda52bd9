#pragma once
// The interpolation pass on vectors: the lanes of a group per sample, each lane picking the accumulator track and
// step rows of its own advance count, and the weights of its own phase, both as byte offsets formed beforehand.

#include <array>
#include <cstdint>

namespace gs88::wave_lanes {

using Lanes = std::array<int32_t, 8>;

// The rows a lane may hold, lane after lane.
inline constexpr int kLaneRows = 2048 + 16;

// The spare rows ahead of the accumulator track's first lane.
inline constexpr int kTrackLead = 3;

// The byte offset of lane j's row k in the track and the step rows.
constexpr int32_t rowOffset(int j, int32_t k) {
    return 4 * (j * kLaneRows + k);
}

struct InterpolationJob {
    const Lanes* rowOffsets;     // [s]: rowOffset(j, the lane's advances before sample s)
    const Lanes* weightOffsets;  // [s]: the byte offset in kWeightRows of the lane's weights at sample s > 0
    // kTrackLead spare rows, then lane j's accumulator x 4 by advance from track + kTrackLead + j x kLaneRows: the
    // pass reads each accumulator as the last word of the 16 bytes that end at it.
    const int32_t* track;
    const int32_t* steps;                      // lane j's step rows by advance, from steps + j x kLaneRows
    std::array<bool, 2> halves;                // lanes 0..3, 4..7: holding a block lane
    bool plainSteps;                           // no step row that a block lane reads has a finishing shift
    const std::array<Lanes, 3>* firstWeights;  // the weights of sample 0
    const Lanes* waveShift;
    Lanes* out;  // [s]: the interpolated wave
    // Added to each lane's accumulator x 4 (a recorded loop read in place keeps its track from accumulator 0); none
    // if null.
    const Lanes* passOffset = nullptr;
    // On AVX2, if not null, read in place of steps and track: each row's three step rows from it and its accumulator
    // x 4 as combinedAccumulator gives it, in 16 bytes, the row at byte offset o of the step rows at 4 o bytes from
    // here; every row the block reads must be there. One load a lane then gives the row's three steps and its
    // accumulator.
    const int32_t* rows = nullptr;
};

// A combined row's fourth word: the accumulator x 4 split into its low four bits (low half) and the rest modulo 2^16
// (high half), so that the multiply-add that weighs the steps takes it in too, against 1024 and 16384. Words so made
// may be added as they are while their low halves stay below 2^15: the split is read back modulo 2^20.
constexpr int32_t combinedAccumulator(uint32_t fourTimes) {
    return static_cast<int32_t>((fourTimes & 0xF) | ((fourTimes << 12) & 0xFFFF0000u));
}

void interpolate(const InterpolationJob& job, int n);

// Turns rows 0..n of advance counts into row offsets from each lane's `base` and rows 0..n - 1 of phases (0..3FFFh)
// into weight offsets, in place; lanes outside `keep` (-1 for a kept lane) read their row 0, at rowOffset(j, 0).
// The baseline path's pass: on AVX2 the control spans write the offsets as they go.
void formOffsets(Lanes* advances, Lanes* phases, const Lanes& keep, const Lanes& base, int n);

// The weights of each kept lane's phase (0..3FFFh) into weight[0..2]; the other lanes keep theirs.
void setWeights(std::array<Lanes, 3>& weight, const Lanes& phase, const Lanes& keep);

void setWeightsSse2(std::array<Lanes, 3>& weight, const Lanes& phase, const Lanes& keep);
void setWeightsAvx2(std::array<Lanes, 3>& weight, const Lanes& phase, const Lanes& keep);

void interpolateSse2(const InterpolationJob& job, int n);
void interpolateAvx2(const InterpolationJob& job, int n);

// The weights of a row, each in the low half of its 32 bits: against a step row one 16-bit multiply-add gives
// w x delta x 2^min(exponent, 8).
struct alignas(16) WeightRow {
    std::array<int32_t, 4> weight;  // w0, w1, w2, 0
};

extern const std::array<WeightRow, 128> kWeightRows;

}  // namespace gs88::wave_lanes
