#pragma once
// The eight connections of a channel's four operators, and the per-sample rendering of a channel in each.
// M1 is the only operator with self-feedback; the carriers' outputs add into the channel's output.

#include <cstdint>

#include "cores/ym2151/channel.hpp"

namespace ym2151 {

struct SampleInputs {
    uint32_t amplitude;  // LFO amplitude modulation after AMS, in envelope units
    bool noise;          // the noise generator's bit, for a channel whose last operator is replaced
};

// One sample of a channel: advances its operators' phases and returns the sum of its carriers.
using ChannelRenderer = int32_t (*)(Channel& channel, const SampleInputs& inputs);

// The renderer for a connection (0-7); with `noiseOnLast` the C2 operator produces the noise generator's
// square in place of its sine.
ChannelRenderer channelRenderer(uint8_t connection, bool noiseOnLast);

}  // namespace ym2151
