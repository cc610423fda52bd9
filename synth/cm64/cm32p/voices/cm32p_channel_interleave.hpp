#pragma once
// Voices rendered block by block, each its 32 samples in a row, laid into the effect DSP input, which holds the
// block sample by sample, a channel per voice.

#include <cstdint>
#include <span>

#include "synth/cm64/cm32p/voices/cm32p_pcm_voice.hpp"

// Writes sample i of row v into word 32 i + v of `output` (at least 32 x 32 words) for every voice v in `voices`;
// the other channels' words stay as they are.
void cm32p_interleave_voices(const Cm32pVoiceRows& rows, uint32_t voices, std::span<uint32_t> output);
