#pragma once
// Block rendering of the SC-55 generator: up to 128 samples at 32000 Hz per call, cut short at the sample
// where a watched voice reaches its loop so that the controller can react there.

#include <array>
#include <cstdint>

#include "synth/sc55/generator/sc55_generator.hpp"

// One output frame: the 20-bit left and right values in the top 20 bits.
using Sc55Frame = std::array<int32_t, 2>;
using Sc55MixOutput = std::array<int32_t, 4>;
using Sc55EffectInts = std::array<int32_t, kSc55EffectOutputs>;

// Renders at most `count` (<= 128) frames into `out`; returns how many it produced.
uint32_t sc55_generator_render(Sc55Generator& generator, Sc55Frame* out, uint32_t count);

// Renders voice `voice` over `samples` samples into the mix buses; returns the first sample at which it
// raised its loop report, or -1.
int32_t sc55_render_voice(Sc55Generator& generator, uint32_t voice, uint32_t samples, const uint16_t* ticks);

// Renders `count` (1..8) running voices together with the AVX2 kernel; same results as sc55_render_voice,
// without loop reports. Only for processors with AVX2.
void sc55_render_voices_x8(Sc55Generator& generator, const uint32_t* voices, uint32_t count, uint32_t samples,
                           const uint16_t* ticks);

// Mixes one sample's four bus values with the effects unit's rounded outputs: left, right, reverb input,
// chorus input.
Sc55MixOutput sc55_mix_output(const std::array<int32_t, 4>& buses, const Sc55EffectInts& a, const Sc55EffectInts& b);
