#pragma once
// Per-voice level state: key follow and static attenuation, the release, the amplitude envelope's segments as the
// control layer times them, and the level target handed to the generator.

#include <cstdint>

namespace gs88 {

struct LevelState {
    uint16_t levelKeyFollow = 0;
    uint16_t staticAttenuation = 0;
    uint16_t releaseLevel = 0xFFFF;
    uint8_t releaseOn = 0;
    uint16_t releaseStep = 0;
    int32_t levelTarget = 0;
    uint16_t meterLevel = 0;
    uint16_t envTimeFactor = 0;
    uint8_t envStage = 0;
    uint8_t envCarry = 0;
    uint16_t envPhase = 0;
    uint16_t envStep = 0;
    uint16_t envTargetLevel = 0;
    uint16_t envRateWord = 0;
    uint8_t envSegmentChanged = 0;
};

// One envelope segment as `envelopeSegment` chooses it.
struct EnvelopeSegment {
    uint16_t step;
    uint16_t rateWord;
    int segment;  // the segment used (segment 0 may be skipped for 1)
};

// Scales a rate word's speed by u / 256, moving its shift to keep the mantissa in range.
uint16_t scaleRate(uint16_t word, uint32_t u);

}  // namespace gs88
