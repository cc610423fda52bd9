#pragma once
// The running state of one channel and its four operators, kept flat for the per-sample loop. The register
// values they come from stay in the register file; the engine refreshes the derived fields on each write.

#include <array>
#include <cstdint>

#include "cores/ym2151/envelope.hpp"
#include "cores/ym2151/phase.hpp"
#include "cores/ym2151/registers.hpp"

namespace ym2151 {

struct Routing;

// Index of the always-zero entry after the four operator outputs.
inline constexpr uint8_t kSilentOutput = kOperatorsPerChannel;

struct Operator {
    uint32_t phase = 0;
    uint32_t step = 0;
    // Envelope plus total level, refreshed at each envelope tick and level write.
    uint32_t attenuation = 1023;
    // All ones when AMS-EN lets the LFO's amplitude modulation reach this operator.
    uint32_t amplitudeMask = 0;
    uint8_t dt1 = 0;
    uint8_t mul = 0;
    uint8_t dt2 = 0;
    uint8_t totalLevel = 0;
    bool keyed = false;  // key-on register state
    Envelope envelope;
};

struct Channel {
    std::array<Operator, kOperatorsPerChannel> operators{};  // M1, M2, C1, C2
    // The latest output of each operator, and a zero; a modulator computed later in the sample is read from
    // the sample before.
    std::array<int32_t, kOperatorsPerChannel + 1> output{};
    // M1's two previous outputs, averaged for its self-feedback.
    int32_t feedbackLast = 0;
    int32_t feedbackBefore = 0;
    // 0 for no feedback, else the right shift of the sum of the two previous outputs (10 - FB).
    uint8_t feedbackShift = 0;
    const Routing* routing = nullptr;  // the connection's masks
    uint8_t keyCode = 0;
    uint8_t pms = 0;
    uint8_t ams = 0;
    KeyPosition keyPosition = 0;
    // Pitch modulation offset the steps were last computed with; the steps follow the LFO only on change.
    KeyPosition pitchOffset = 0;
    bool stepsStale = true;
    int32_t leftMask = 0;  // all ones when the channel reaches that output
    int32_t rightMask = 0;
};

}  // namespace ym2151
