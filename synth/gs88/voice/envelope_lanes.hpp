#pragma once
// The envelope step of four lanes of a group at once, on baseline 128-bit integer vectors, for the block path:
// the same results as the per-sample envelope step, lane by lane, in the lanes it is asked to step.

#include <emmintrin.h>

#include <cstdint>

#include "synth/gs88/voice/voice_generator.hpp"

namespace gs88::envelope_lanes {

// Per lane of a half, which of the four rate shifts the envelope has (constant for a block).
struct RateShifts {
    __m128i select[4];

    RateShifts(const GroupState& g, int half);
};

// Steps the envelope at time t in the lanes of half `half` (0: lanes 0..3, 1: 4..7) that `run` selects; returns
// the lanes whose segment finished in this step.
__m128i step(GroupState& g, int half, __m128i run, uint32_t t, const RateShifts& shifts);

}  // namespace gs88::envelope_lanes
