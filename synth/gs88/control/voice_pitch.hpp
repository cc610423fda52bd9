#pragma once
// Per-voice pitch state: the static terms, the modulation of the last tick, the pitch envelope and its release
// fade, and the target handed to the generator (1/16384 octave; 0x38000 is the wave's own rate).

#include <cstdint>

#include "synth/gs88/control/release_fade.hpp"

namespace gs88 {

// What the static pitch terms were last worked out from, of the inputs that can change while a voice sounds; the
// tone, partial, sample and random detune are fixed from the voice's set-up, which works the terms out afresh.
struct StaticPitchInputs {
    uint8_t glideKey = 0;
    uint8_t lookupKey = 0;
    uint8_t loopTuningOn = 0;
    uint16_t lookupFraction = 0;

    bool operator==(const StaticPitchInputs&) const = default;
};

struct PitchState {
    int16_t randomDetune = 0;
    StaticPitchInputs staticInputs;
    int32_t pitchBase = 0;
    int32_t pitchKeyed = 0;
    int32_t pitchSum = 0;
    uint16_t envDepth = 0;  // 0: no pitch envelope
    uint16_t envTimeFactor = 0;
    uint8_t envStage = 4;
    uint16_t envPhase = 0;
    uint16_t envStep = 0;
    int16_t envStart = 0;
    int16_t envDelta = 0;
    int16_t envOut = 0;
    uint8_t envCarry = 0;
    ReleaseFade release;
    int32_t target = 0;
    uint16_t rateWord = 0x4100;
};

}  // namespace gs88
