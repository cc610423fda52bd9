#pragma once
// The eight connections of a channel's four operators, and the per-sample rendering of all channels.
// M1 is the only operator with self-feedback; the carriers' outputs add into the channel's output.

#include <array>
#include <cstdint>

#include "cores/ym2151/channel.hpp"

namespace ym2151 {

const Routing& routing(uint8_t connection);

struct SampleInputs {
    // Channel 8's C2 produces the noise generator's square in place of its sine.
    bool noiseOnLast;
    bool noiseBit;
};

struct ChannelMix {
    int32_t left;
    int32_t right;
};

// One sample of every channel: advances the operators' phases and returns the sums of the carriers of the
// channels routed to each output.
ChannelMix renderChannels(std::array<Channel, kChannels>& channels, const SampleInputs& inputs);

// Whether every operator is attenuated so far that it outputs zero whatever its phase input (channel 8's C2
// further while it plays the noise).
bool channelsSilent(const std::array<Channel, kChannels>& channels, bool noiseOnLast);
// What renderChannels does to the outputs of channels that are all silent, without the sine and power tables:
// every output becomes zero and M1's previous output moves into its feedback history. The phases are left to
// advancePhases.
void silenceOutputs(std::array<Channel, kChannels>& channels);
// Every operator's phase as after `samples` samples at its present step (modulo 2^32, as the phase wraps).
void advancePhases(std::array<Channel, kChannels>& channels, uint32_t samples);

}  // namespace ym2151
