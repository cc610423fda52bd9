#pragma once
// The envelope step of the lanes of a group at once for the block path: the same results as the per-sample
// envelope step, lane by lane, in the lanes it is asked to step. Four lanes on baseline 128-bit integer vectors, or
// all eight on AVX2 where the machine has it.

#include <emmintrin.h>

#include <cstdint>

#include "synth/gs88/voice/envelope_steps.hpp"
#include "synth/gs88/voice/voice_generator.hpp"

namespace gs88::envelope_lanes {

// What the lanes of a half hold for a block (neither changes inside one): the tick bits each lane's rate shift
// gates and dithers by, and which of its modes any lane uses, so that the others' work is left out.
struct HalfShape {
    __m128i rateMask;    // the envelope moves on the ticks with none of these bits set
    __m128i ditherMask;  // and is nudged on those with this bit clear
    bool exponential;
    bool linear;
    bool decay;

    HalfShape(const GroupState& g, int half);
};

// The lanes of half `half` whose envelope step changes nothing while their level stands: an envelope that can
// neither move nor report, whose amplitude target already stands.
__m128i stillLanes(const GroupState& g, int half);

// Steps the envelope at time t in the lanes of half `half` (0: lanes 0..3, 1: 4..7) that `run` selects; returns
// the lanes whose segment finished in this step.
__m128i step(GroupState& g, int half, __m128i run, uint32_t t, const HalfShape& shape);

// The eight lanes' shape as the eight-lane step takes it.
struct WideShape {
    int32_t rateMask[8];
    int32_t ditherMask[8];
    bool modes[3];  // exponential, linear, decay

    // From the group's rows (rate shifts 0..3, as every write leaves them).
    explicit WideShape(const GroupState& g);
};

// The rows of g from lane `lane` on.
envelope_steps::Rows rowsOf(GroupState& g, int lane);

// Whether the machine takes the eight-lane form of the envelope step (AVX2), in the block loop's spans.
bool hasWideStep();

}  // namespace gs88::envelope_lanes
