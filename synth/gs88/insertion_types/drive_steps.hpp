#pragma once
// The step groups of the guitar drive, shared by every type that has it: the drive level (with gain_3's post
// level moved first when the drive rises, so the level never jumps up), the amplifier's filter set and its
// direct/amplified balance. Coefficient numbers come from the type's own table.

#include <array>
#include <span>

#include "synth/gs88/insertion_types/closing_steps.hpp"

namespace gs88::descriptor {

// Runs raise when table 58 gives a drive above the current one, else lower.
constexpr std::array<CoefficientStep, 1> driveSelectSteps(std::span<const CoefficientEntry> names, int raise,
                                                          int lower) {
    return {callByTable(coefficientIndex(names, "gainChain_1", "gain"), 58, raise, lower)};
}

constexpr std::array<CoefficientStep, 2> driveRaiseSteps(std::span<const CoefficientEntry> names,
                                                         uint16_t postDriveTable) {
    return {rampFromTable(coefficientIndex(names, "gain_3", "gain"), postDriveTable),
            rampFromTable(coefficientIndex(names, "gainChain_1", "gain"), 58)};
}

constexpr std::array<CoefficientStep, 2> driveLowerSteps(std::span<const CoefficientEntry> names,
                                                         uint16_t postDriveTable) {
    return {rampFromTable(coefficientIndex(names, "gainChain_1", "gain"), 58),
            rampFromTable(coefficientIndex(names, "gain_3", "gain"), postDriveTable)};
}

// The amplifier type: the amplified path muted, its whole filter set loaded, three pauses, then the balance
// group rerun with V = the balance parameter.
constexpr std::array<CoefficientStep, 22> amplifierSteps(std::span<const CoefficientEntry> names, int balanceParameter,
                                                         int balanceGroup) {
    auto at = [&](const char* instance, const char* member) { return coefficientIndex(names, instance, member); };
    auto ramp16 = [&](const char* instance, const char* member, uint16_t table) {
        return ramp16FromTable(pairIndex(names, instance, member), table);
    };
    return {rampTo(at("mix_2", "gain2"), 0),
            ramp16("iir1_5", "b0", 173),
            ramp16("iir1_5", "b1", 174),
            ramp16("iir1_5", "a1", 172),
            rampFromTable(at("svf2_1", "gain4"), 175),
            ramp16("svf2_1", "k", 176),
            ramp16("svf2_1", "k2", 176),
            ramp16("biquad_2", "b0", 166),
            ramp16("biquad_2", "b1", 167),
            ramp16("biquad_2", "b2", 168),
            ramp16("biquad_2", "a1", 164),
            ramp16("biquad_2", "a2", 165),
            rampFromTable(at("svf2_2", "gain4"), 178),
            ramp16("svf2_2", "k", 179),
            ramp16("svf2_2", "k2", 179),
            ramp16("fir_1", "gain", 169),
            ramp16("fir_1", "gain2", 170),
            rampFromTable(at("svf2_2", "gain"), 177),
            waitTicks(2),
            waitTicks(2),
            waitTicks(2),
            loadAndCall(P(balanceParameter), balanceGroup)};
}

constexpr std::array<CoefficientStep, 2> amplifierBalanceSteps(std::span<const CoefficientEntry> names) {
    return {rampFromTable(coefficientIndex(names, "mix_2", "gain2"), 106),
            rampFromTable(coefficientIndex(names, "mix_2", "gain"), 105)};
}

}  // namespace gs88::descriptor
