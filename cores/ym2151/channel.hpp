#pragma once
// The running state of one channel and its four operators, kept flat for the per-sample loop. The register
// values they come from stay in the register file; the engine refreshes the derived fields on each write.

#include <array>
#include <cstdint>

#include "cores/ym2151/envelope.hpp"
#include "cores/ym2151/phase.hpp"
#include "cores/ym2151/registers.hpp"

namespace ym2151 {

// Index of the always-zero entry after the four operator outputs.
inline constexpr uint8_t kSilentOutput = kOperatorsPerChannel;

// A connection in the form the per-sample loop wants: no operator has more than two modulators, so each
// operator names two entries of its channel's output array, the unused ones pointing at its constant zero
// (kSilentOutput); the carriers are masks (all ones or zero) for branch-free mixing.
struct Routing {
    std::array<std::array<uint8_t, 2>, kOperatorsPerChannel> modulators;
    std::array<int32_t, kOperatorsPerChannel> carriers;
};

struct Operator {
    uint32_t phase = 0;
    uint32_t step = 0;
    // Envelope plus total level, held to kMaxAttenuation, plus the channel's amplitude modulation where
    // enabled; refreshed at each envelope step, level write and change of the modulation.
    uint32_t attenuation = 1023;
    // All ones when AMS-EN lets the LFO's amplitude modulation reach this operator.
    uint32_t amplitudeMask = 0;
    KeyPosition position = 0;  // the channel's key position with this operator's DT2
    int32_t detune = 0;        // DT1 as a change of the phase step
    uint8_t mul = 0;
    uint8_t totalLevel = 0;
    bool keyed = false;  // key-on register state
    Envelope envelope;
};

struct Channel {
    std::array<Operator, kOperatorsPerChannel> operators{};  // M1, M2, C1, C2
    // The latest output of each operator, and a zero; a modulator computed later in the sample is read from
    // the sample before.
    std::array<int32_t, kOperatorsPerChannel + 1> output{};
    // M1's output before its latest one; with the latest it makes the average of its self-feedback.
    int32_t feedbackBefore = 0;
    // 0 for no feedback, else the right shift of the sum of the two previous outputs (10 - FB).
    uint8_t feedbackShift = 0;
    Routing routing{};  // a copy of the connection's, kept beside the outputs it indexes
    uint8_t keyCode = 0;
    uint8_t pms = 0;
    // AMS 1-3 scale the LFO's amplitude by 1, 2 and 4 (up to about 24, 48 and 96 dB); AMS 0 by 0.
    uint32_t amplitudeScale = 0;
    // The LFO's amplitude modulation after AMS, in envelope units.
    uint32_t amplitude = 0;
    KeyPosition keyPosition = 0;
    // Pitch modulation offset the steps were last computed with; the steps follow the LFO only on change.
    KeyPosition pitchOffset = 0;
    bool stepsStale = true;
    int32_t leftMask = 0;  // all ones when the channel reaches that output
    int32_t rightMask = 0;
};

}  // namespace ym2151
