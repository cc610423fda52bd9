#pragma once
// The two LFO waves of the chorus-beside-flanger graphs: the chorus's shifted triangle and the flanger's squared
// triangle, on phases that advance as the insertion LFOs do.

#include <cstdint>

#include "synth/gs88/insertion_types/insertion_blocks.hpp"

namespace gs88 {

inline Signal24 advanceSweep(const CoefficientBlock& b, int16_t unity, int16_t rate, int16_t rateLow, int32_t phase) {
    return lfoPhase(phase, coef(b, unity), coef(b, rate), b.coefficients[rateLow]);
}

// The triangle of a phase scaled and shifted by a signed offset byte (only the low 24 bits count).
inline Signal24 shiftedTriangle(const CoefficientBlock& b, int16_t magnitude, int16_t scale, int16_t offset,
                                int32_t phase) {
    return sat(mag7(b, magnitude, wrap24(q5(b, scale, phase) + (static_cast<int64_t>(coef(b, offset)) << 17))));
}

// The flanger sweeps with its triangle's square.
inline Signal24 squaredSweep(const CoefficientBlock& b, int16_t gain, int32_t t) {
    return sat(q5(b, gain, sat(m24(t, t))));
}

}  // namespace gs88
