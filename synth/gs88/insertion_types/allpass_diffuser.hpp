#pragma once
// The diffuser of Reverb and Gate Reverb: four Schroeder stages in series after the pre-delay line, each feeding
// its delayed output back and the previous stage's delayed output forward.

#include <array>
#include <cstdint>
#include <span>

#include "synth/gs88/insertion_types/insertion_blocks.hpp"

namespace gs88 {

// A later stage: w = in x gain + previous stage's tap x gain2 (scale 4) + own tap x gain3.
struct DiffuserStageIndex {
    int16_t tap, write, gain, gain2, gain3;
};

struct AllpassDiffuserIndex {
    int16_t preDelayTap, firstTap, firstWrite, input, firstFeedback;
    std::array<DiffuserStageIndex, 3> stages;
};

// Taps 1 to 5 and writes 2 to 5; mix_2 weighs the first stage, mix_3 to mix_5 the later ones.
constexpr AllpassDiffuserIndex allpassDiffuserIndex(std::span<const CoefficientEntry> t,
                                                    std::span<const DelayOffsetEntry> o) {
    auto stage = [&](std::string_view tap, std::string_view write, std::string_view mix) {
        return DiffuserStageIndex{delayOffsetIndex(o, tap, "tapPosition"), delayOffsetIndex(o, write, "writePosition"),
                                  coefficientIndex(t, mix, "gain"), coefficientIndex(t, mix, "gain2"),
                                  coefficientIndex(t, mix, "gain3")};
    };
    return {delayOffsetIndex(o, "delayTap_2", "tapPosition"),
            delayOffsetIndex(o, "delayTap_1", "tapPosition"),
            delayOffsetIndex(o, "delayWrite_2", "writePosition"),
            coefficientIndex(t, "mix_2", "gain2"),
            coefficientIndex(t, "mix_2", "gain"),
            {stage("delayTap_3", "delayWrite_3", "mix_3"), stage("delayTap_4", "delayWrite_4", "mix_4"),
             stage("delayTap_5", "delayWrite_5", "mix_5")}};
}

struct DiffuserOutput {
    int32_t written;  // what the last stage wrote
    int32_t tap;      // the last stage's own tap
};

template <class Context = SingleSample>
inline DiffuserOutput diffuse(const CoefficientBlock& b, DelayMemory& memory, const AllpassDiffuserIndex& k) {
    const Signal24 preDelayed = delayRead(memory, delayOffset(b, k.preDelayTap));
    Signal24 older = delayRead(memory, delayOffset(b, k.firstTap));
    Signal24 w = sat(q7(b, k.input, preDelayed) + q7(b, k.firstFeedback, older));
    delayWrite<Context>(memory, delayOffset(b, k.firstWrite), w);
    for (const DiffuserStageIndex& s : k.stages) {
        const Signal24 own = delayRead(memory, delayOffset(b, s.tap));
        w = sat(q7(b, s.gain, w) + q5(b, s.gain2, older) + q7(b, s.gain3, own));
        delayWrite<Context>(memory, delayOffset(b, s.write), w);
        older = own;
    }
    return {w, older};
}

}  // namespace gs88
