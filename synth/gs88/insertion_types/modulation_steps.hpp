#pragma once
// The step pieces of the multi-effect types' flanger or chorus: the choice between the two modulation settings
// sets the fed-back gain and both voices' triangle and square weights from the two switch tables.

#include <array>
#include <span>
#include <string_view>

#include "synth/gs88/insertion_types/descriptor_builders.hpp"

namespace gs88::descriptor {

// The feedback gain and the lfo's gain3 and gain8 from T106, its gain2, gain5 and gain7 from T105.
constexpr std::array<CoefficientStep, 6> modulationSettingSteps(std::span<const CoefficientEntry> t,
                                                                std::string_view lfo, std::string_view feedback) {
    auto lfoStep = [&](std::string_view member, uint16_t table) {
        return rampFromTable(coefficientIndex(t, lfo, member), table);
    };
    return {rampFromTable(coefficientIndex(t, feedback, "gain"), 106),
            lfoStep("gain3", 106),
            lfoStep("gain8", 106),
            lfoStep("gain2", 105),
            lfoStep("gain5", 105),
            lfoStep("gain7", 105)};
}

}  // namespace gs88::descriptor
