#include "cores/ym2151/algorithm.hpp"

#include <cstddef>

#include "cores/ym2151/waveform.hpp"

namespace ym2151 {
namespace {

constexpr uint8_t bit(OperatorIndex op) {
    return static_cast<uint8_t>(1u << op);
}

// For each operator in slot order, the operators whose outputs modulate it; and the set of carriers.
struct Connection {
    std::array<uint8_t, kOperatorsPerChannel> modulators;
    uint8_t carriers;
};

constexpr std::array<Connection, 8> kConnections = {{
    // 0: M1 -> C1 -> M2 -> C2
    {{0, bit(kC1), bit(kM1), bit(kM2)}, bit(kC2)},
    // 1: (M1 + C1) -> M2 -> C2
    {{0, bit(kM1) | bit(kC1), 0, bit(kM2)}, bit(kC2)},
    // 2: (M1 + (C1 -> M2)) -> C2
    {{0, bit(kC1), 0, bit(kM1) | bit(kM2)}, bit(kC2)},
    // 3: ((M1 -> C1) + M2) -> C2
    {{0, 0, bit(kM1), bit(kC1) | bit(kM2)}, bit(kC2)},
    // 4: (M1 -> C1) + (M2 -> C2)
    {{0, 0, bit(kM1), bit(kM2)}, bit(kC1) | bit(kC2)},
    // 5: M1 -> each of C1, M2 and C2
    {{0, bit(kM1), bit(kM1), bit(kM1)}, bit(kC1) | bit(kM2) | bit(kC2)},
    // 6: (M1 -> C1) + M2 + C2
    {{0, 0, bit(kM1), 0}, bit(kC1) | bit(kM2) | bit(kC2)},
    // 7: M1 + C1 + M2 + C2
    {{0, 0, 0, 0}, bit(kM1) | bit(kC1) | bit(kM2) | bit(kC2)},
}};

constexpr std::array<int32_t, kOperatorsPerChannel> masks(uint8_t set) {
    std::array<int32_t, kOperatorsPerChannel> result{};
    for (std::size_t op = 0; op < result.size(); ++op) result[op] = (set >> op) & 1 ? -1 : 0;
    return result;
}

// Up to two members of an operator set as output indexes, kSilentOutput filling the rest.
constexpr std::array<uint8_t, 2> sources(uint8_t set) {
    std::array<uint8_t, 2> result = {kSilentOutput, kSilentOutput};
    std::size_t used = 0;
    for (uint8_t op = 0; op < kOperatorsPerChannel; ++op) {
        if ((set >> op) & 1) result[used++] = op;  // a third source would not compile in a constant
    }
    return result;
}

constexpr std::array<Routing, 8> buildRoutings() {
    std::array<Routing, 8> routings{};
    for (std::size_t i = 0; i < kConnections.size(); ++i) {
        for (std::size_t op = 0; op < kOperatorsPerChannel; ++op) {
            routings[i].modulators[op] = sources(kConnections[i].modulators[op]);
        }
        routings[i].carriers = masks(kConnections[i].carriers);
    }
    return routings;
}

constexpr auto kRoutings = buildRoutings();

// The phase input of an operator: M1's averaged self-feedback, or for the others half the sum of their
// modulators' outputs in 10-bit phase units, so that a full-scale modulator swings the phase by four cycles.
template <uint8_t Op>
int32_t phaseInput(const Channel& channel) {
    if constexpr (Op == kM1) {
        if (channel.feedbackShift == 0) return 0;
        return (channel.output[kM1] + channel.feedbackBefore) >> channel.feedbackShift;
    } else {
        const auto& from = channel.routing.modulators[Op];
        return (channel.output[from[0]] + channel.output[from[1]]) >> 1;
    }
}

template <uint8_t Op>
void renderOperator(Channel& channel, bool noise, bool noiseBit) {
    Operator& op = channel.operators[Op];
    const uint32_t attenuation = op.attenuation;
    int32_t out;
    if (Op == kC2 && noise) {
        out = noiseOutput(noiseBit, attenuation);
    } else {
        out = sineOutput((op.phase >> 22) + static_cast<uint32_t>(phaseInput<Op>(channel)), attenuation);
    }
    op.phase += op.step;
    if constexpr (Op == kM1) channel.feedbackBefore = channel.output[kM1];
    channel.output[Op] = out;
}

// The chip computes its slots in register order: M1 of every channel, then M2, C1 and C2. M2 thus sees C1's
// output of the sample before. Running the channels side by side also lets their work overlap.
template <uint8_t Op>
void renderSlots(std::array<Channel, kChannels>& channels, const SampleInputs& inputs) {
    for (std::size_t ch = 0; ch < kChannels; ++ch) {
        const bool noise = Op == kC2 && ch == kChannels - 1 && inputs.noiseOnLast;
        renderOperator<Op>(channels[ch], noise, inputs.noiseBit);
    }
}

}  // namespace

const Routing& routing(uint8_t connection) {
    return kRoutings[connection & 7];
}

ChannelMix renderChannels(std::array<Channel, kChannels>& channels, const SampleInputs& inputs) {
    renderSlots<kM1>(channels, inputs);
    renderSlots<kM2>(channels, inputs);
    renderSlots<kC1>(channels, inputs);
    renderSlots<kC2>(channels, inputs);
    ChannelMix mix{0, 0};
    for (const Channel& channel : channels) {
        const auto& out = channel.output;
        const auto& mask = channel.routing.carriers;
        const int32_t sum = (out[0] & mask[0]) + (out[1] & mask[1]) + (out[2] & mask[2]) + (out[3] & mask[3]);
        mix.left += sum & channel.leftMask;
        mix.right += sum & channel.rightMask;
    }
    return mix;
}

bool channelsSilent(const std::array<Channel, kChannels>& channels, bool noiseOnLast) {
    for (const Channel& channel : channels) {
        for (const Operator& op : channel.operators) {
            if (op.attenuation < kSilentAttenuation) return false;
        }
    }
    return !noiseOnLast || channels[kChannels - 1].operators[kC2].attenuation >= kMaxAttenuation;
}

void silenceOutputs(std::array<Channel, kChannels>& channels) {
    for (Channel& channel : channels) {
        channel.feedbackBefore = channel.output[kM1];
        channel.output = {};
    }
}

void advancePhases(std::array<Channel, kChannels>& channels, uint32_t samples) {
    for (Channel& channel : channels) {
        for (Operator& op : channel.operators) op.phase += op.step * samples;
    }
}

}  // namespace ym2151
