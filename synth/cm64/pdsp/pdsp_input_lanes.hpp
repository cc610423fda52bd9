#pragma once
// The input words of a run, four channels at a time: the activity test of every run, the generic runner's decoded
// inputs and the fast paths' per-channel rows, from the sample-major words the unit receives.

#include <array>
#include <cstdint>

#include "synth/cm64/pdsp/pdsp_unit.hpp"

using PdspChannelRows = std::array<std::array<int32_t, kPdspMaxRun>, kPdspChannels>;

// Per sample, the OR of the live channels' words XOR `zero_level` (bits 0-17) into `input_or`; returns the live
// channels that carry anything in the run.
uint32_t pdsp_lanes_activity(const uint32_t* inputs, uint32_t count, uint32_t zero_level, uint32_t* input_or,
                             uint32_t live_mask);

// Per sample, the 32 words as the program reads them (24-bit values, `flip` as for pdsp_input_value), a channel
// outside `live_mask` reading word 0.
void pdsp_lanes_program_inputs(const uint32_t* inputs, uint32_t count, uint32_t live_mask, uint32_t flip,
                               PdspChannelRows& values);

// The 18-bit inputs of the channels in `channels`, decoded as pdsp_decoded_input, into their rows of `rows`
// (sample i at index i), and each one's largest magnitude over the run into `peaks`; other rows stay as they are.
void pdsp_lanes_decode_rows(const uint32_t* inputs, uint32_t count, uint32_t zero_level, uint32_t channels,
                            PdspChannelRows& rows, std::array<int32_t, kPdspChannels>& peaks);

// The activity test and the decoding of every channel in one pass: each live channel's row and peak as
// pdsp_lanes_decode_rows gives them (another channel's may read zero), and per sample into `input_or` a value that
// is non-zero exactly where the activity test's is; returns the live channels that carry anything in the run.
uint32_t pdsp_lanes_decode_all(const uint32_t* inputs, uint32_t count, uint32_t zero_level, uint32_t* input_or,
                               uint32_t live_mask, PdspChannelRows& rows, std::array<int32_t, kPdspChannels>& peaks);
