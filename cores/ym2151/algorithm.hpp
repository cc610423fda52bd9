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

}  // namespace ym2151
