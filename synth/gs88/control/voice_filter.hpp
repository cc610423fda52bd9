#pragma once
// Per-voice filter state: mode, cutoff and damping with their modulation, the filter envelope and its release, and
// the targets handed to the generator.

#include <cstdint>

#include "synth/gs88/control/release_fade.hpp"

namespace gs88 {

struct FilterState {
    uint8_t filterOff = 0;
    uint8_t filterKind = 0;
    uint8_t dampingIndex = 0;
    uint16_t cutoffKeyFollow = 0;
    int16_t cutoffSum = 0;
    uint8_t cutoffIndex = 0;
    uint16_t envDepth = 0;
    uint16_t envKeyFactor = 0;
    uint16_t envTimeFactor = 0;
    uint8_t envStage = 4;
    uint8_t envCarry = 0;
    uint16_t envPhase = 0;
    uint16_t envStep = 0;
    int16_t envStart = 0;
    int16_t envDelta = 0;
    int16_t envOut = 0;
    ReleaseFade release;
    int32_t cutoffTarget = 0;
    int32_t dampingTarget = 0;
};

}  // namespace gs88
