#pragma once
// The block loop of lanes whose controls move, eight lanes to a vector on AVX2, over the spans of samples between
// the rotation's scalar control steps: each sample's smoothed amplitude and envelope step (its first half), then
// its coefficient planes and phase (its second half, after the sample's control steps), the phase with the
// steps of a plane that the pitch steps filled beforehand. Plain arrays and pointers:
// the instruction-set variants share no inline code with the rest of the build.

#include <cstdint>

#include "synth/gs88/voice/envelope_steps.hpp"

namespace gs88::control_spans {

struct Job {
    // Carried from span to span.
    int32_t amplitude[8];
    int32_t phase[8];
    int32_t advances[8];  // as they stand in the lanes of keep, 0 in the others after a span
    // The group's rows.
    const int32_t* amplitudeTarget;
    const int32_t* cutoffCoefficient;
    const int32_t* damping;
    const int32_t* phaseSteps;  // per sample, the phase's step (pitch_lanes::Job::phaseSteps),
    const int32_t* increment;   // or, where it is null (no pitch steps in the block), the increments
    envelope_steps::Rows envelope;
    int32_t rateMask[8];
    int32_t ditherMask[8];
    bool modes[3];        // exponential, linear, decay in any lane
    int32_t stepping[2];  // the lanes whose envelope steps on even and odd samples, one bit per lane
    int32_t dither[4];    // [s & 3]: the dither index of sample s in every lane
    uint32_t time;        // of sample 0
    bool coefficientsMove;
    // The amplitude stands for the block (no envelope steps, settled): the plane's row 0 holds it, and the spans of
    // a steady block leave it out.
    bool amplitudeHolds;
    // The offsets the wave work reads, which the advance and phase planes take: firstRow + 4 x the advances in the
    // lanes of keep (-1), firstRow in the others; (phase >> 7) x 16, the byte offset of the phase's weight row.
    int32_t keep[8];
    int32_t firstRow[8];
    // Planes of eight lanes per sample.
    int32_t* amplitudePlane;
    int32_t* cutoffPlane;
    int32_t* dampingPlane;
    int32_t* advancePlane;
    int32_t* phasePlane;
    int32_t* eventSample;  // per lane: the first sample whose envelope step finished a segment, else noEvent
    int32_t noEvent;
};

// The rows that tell which controls of a group's lanes move in a block: the ramps' rows from control 0 on, eight
// words a control, and the envelope's own.
struct ControlRows {
    const int32_t* value;
    const int32_t* target;
    const int32_t* hold;
    const int32_t* targetChanged;
    const int32_t* envelopeMode;
    const int32_t* segmentStarted;
    const int32_t* notifyAtEnd;
    const int32_t* amplitudeTarget;
    const int32_t* additiveLevel;
};

// One bit per lane.
struct Movement {
    uint8_t ramp[4];        // the lanes whose level, damping, cutoff or pitch ramp can move
    uint8_t stillEnvelope;  // the lanes whose envelope step changes nothing while their level stands
};

// A ramp can move where its target changed, or where it is free and short of its target. An envelope is still
// where it can neither move nor report and its amplitude target already stands.
Movement movementAvx2(const ControlRows& rows);

// Samples from..to - 1, leaving out the first half of sample `from` when it is done (firstHalfDone), and ending with
// the first half of sample `to` (endWithFirstHalf).
void runAvx2(Job& job, int from, int to, bool firstHalfDone, bool endWithFirstHalf);

}  // namespace gs88::control_spans
