#pragma once
// The eight connections of a channel's four operators, and the per-sample rendering of all channels.
// M1 is the only operator with self-feedback; the carriers' outputs add into the channel's output.

#include <array>
#include <cstdint>

#include "cores/ym2151/channel.hpp"

namespace ym2151 {

const Routing& routing(uint8_t connection);

struct SampleInputs {
    // LFO amplitude modulation after each channel's AMS, in envelope units.
    std::array<uint32_t, kChannels> amplitude;
    // Channel 8's C2 produces the noise generator's square in place of its sine.
    bool noiseOnLast;
    bool noiseBit;
};

// One sample of every channel: advances the operators' phases and returns each channel's carrier sum.
std::array<int32_t, kChannels> renderChannels(std::array<Channel, kChannels>& channels, const SampleInputs& inputs);

}  // namespace ym2151
