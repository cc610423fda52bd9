#include "cores/ym2151/algorithm.hpp"

#include <array>
#include <utility>

#include "cores/ym2151/waveform.hpp"

namespace ym2151 {
namespace {

constexpr uint8_t bit(OperatorIndex op) { return static_cast<uint8_t>(1u << op); }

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

// The phase input of a modulated operator is half the sum of its modulators' outputs, in 10-bit phase units:
// a full-scale modulator swings the phase by four cycles.
template <uint8_t Sources>
int32_t modulation(const Channel& channel) {
    int32_t sum = 0;
    for (int op = 0; op < kOperatorsPerChannel; ++op) {
        if (Sources & (1u << op)) sum += channel.output[static_cast<size_t>(op)];
    }
    return sum >> 1;
}

template <uint8_t Op, uint8_t ConnectionIndex, bool Noise>
void renderOperator(Channel& channel, const SampleInputs& inputs) {
    Operator& op = channel.operators[Op];
    const uint32_t attenuation = op.attenuation + (inputs.amplitude & op.amplitudeMask);
    int32_t input = 0;
    if constexpr (Op == kM1) {
        if (channel.feedbackShift != 0) {
            input = (channel.feedbackHistory[0] + channel.feedbackHistory[1]) >> channel.feedbackShift;
        }
    } else {
        input = modulation<kConnections[ConnectionIndex].modulators[Op]>(channel);
    }
    int32_t out;
    if constexpr (Noise && Op == kC2) {
        out = noiseOutput(inputs.noise, attenuation);
    } else {
        out = sineOutput((op.phase >> 22) + static_cast<uint32_t>(input), attenuation);
    }
    op.phase += op.step;
    channel.output[Op] = out;
    if constexpr (Op == kM1) {
        channel.feedbackHistory[1] = channel.feedbackHistory[0];
        channel.feedbackHistory[0] = out;
    }
}

// The chip computes the slots in register order, M1, M2, C1, C2; M2 thus sees C1's output of the sample before.
template <uint8_t ConnectionIndex, bool Noise>
int32_t renderChannel(Channel& channel, const SampleInputs& inputs) {
    renderOperator<kM1, ConnectionIndex, Noise>(channel, inputs);
    renderOperator<kM2, ConnectionIndex, Noise>(channel, inputs);
    renderOperator<kC1, ConnectionIndex, Noise>(channel, inputs);
    renderOperator<kC2, ConnectionIndex, Noise>(channel, inputs);
    constexpr uint8_t carriers = kConnections[ConnectionIndex].carriers;
    int32_t sum = 0;
    for (int op = 0; op < kOperatorsPerChannel; ++op) {
        if (carriers & (1u << op)) sum += channel.output[static_cast<size_t>(op)];
    }
    return sum;
}

template <bool Noise, size_t... Index>
constexpr std::array<ChannelRenderer, sizeof...(Index)> renderers(std::index_sequence<Index...>) {
    return {renderChannel<static_cast<uint8_t>(Index), Noise>...};
}

constexpr auto kSineRenderers = renderers<false>(std::make_index_sequence<kConnections.size()>{});
constexpr auto kNoiseRenderers = renderers<true>(std::make_index_sequence<kConnections.size()>{});

}  // namespace

ChannelRenderer channelRenderer(uint8_t connection, bool noiseOnLast) {
    return (noiseOnLast ? kNoiseRenderers : kSineRenderers)[connection & 7];
}

}  // namespace ym2151
