#pragma once
// The pitch steps of a block's lanes on AVX2, rotation by rotation with every lane of the group at once: each step
// takes the increment of the pitch as it stands, then the pitch's ramp step, with the results of the per-sample
// pitch step lane by lane. Nothing but its own steps moves a lane's pitch, so a block's pitch steps are all taken
// before its phase work, which reads each sample's phase step from a plane, or with it where the pitches are all that
// moves. Plain arrays and pointers: the instruction-set variants share no inline code with the rest of the build.

#include <cstdint>

namespace gs88::pitch_lanes {

struct Job {
    // The group's pitch rows.
    int32_t* value;
    const int32_t* target;
    const int32_t* rate;
    int32_t* linearStep;
    const int32_t* rateShift;
    const int32_t* rampMode;
    const int32_t* hold;
    int32_t* targetChanged;
    int32_t* increment;   // the group's increments, left as the block's last steps make them
    const int32_t* exp2;  // the exponent table, 257 entries
    int32_t position[8];  // lane j steps on the samples position[j] + 8k of the block,
    int32_t first[8];     // from sample first[j] on
    uint8_t lanes;        // the lanes that step
    uint32_t time;        // of sample 0
    // Per sample of the block, eight lanes: the phase's step in 1/16384 sample with the increment before the sample's
    // control steps, a quarter of it and one more on the samples whose dither index lies below its remainder.
    int32_t* phaseSteps;
};

// The phase work of a block whose other controls all stand and whose amplitude is settled: taken sample by sample
// with the pitch steps, in place of the plane of phase steps (as control_spans::Job takes it).
struct Phases {
    int32_t* phase;     // carried in and out
    int32_t* advances;  // likewise, left as they stand only in the lanes of keep (0 in the others)
    const int32_t* keep;
    const int32_t* firstRow;
    int32_t* advancePlane;
    int32_t* phasePlane;
};

// Takes the steps of samples 0..n - 1 and fills the phase steps; returns the lanes a step left at increment 0.
uint8_t runAvx2(const Job& job, int n);

// Takes the steps of samples 0..n - 1 and the phase work; job.phaseSteps is not read.
uint8_t runWithPhasesAvx2(const Job& job, const Phases& phases, int n);

}  // namespace gs88::pitch_lanes
