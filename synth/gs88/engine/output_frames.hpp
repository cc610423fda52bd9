#pragma once

#include <cstdint>

#include "synth/gs88/effects/effect_processor.hpp"

namespace gs88 {

// Where the engine's float outputs go; the second pair is null when only the first is wanted.
struct OutputChannels {
    float* left;
    float* right;
    float* left2;
    float* right2;
};

// One 24-bit output word as a float of full scale 1, its low six bits dropped as the DAC does.
float outputSample(int32_t word);

// Frames [0, n) of the effects' output into the channels at [at, at + n).
void writeOutputFrames(const EffectFrame* frames, int n, const OutputChannels& out, int at);

}  // namespace gs88
