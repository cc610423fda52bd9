#pragma once
// The step groups of the guitar drive, shared by every type that has it: the drive level (with gain_3's post
// level moved first when the drive rises, so the level never jumps up), the amplifier's filter set and its
// direct/amplified balance. Coefficient numbers come from the type's own table.

#include <array>
#include <span>
#include <string_view>
#include <tuple>

#include "synth/gs88/insertion_types/closing_steps.hpp"
#include "synth/gs88/insertion_types/drive_section.hpp"

namespace gs88::descriptor {

// Runs raise when table 58 gives a drive above the current one, else lower.
constexpr std::array<CoefficientStep, 1> driveSelectSteps(std::span<const CoefficientEntry> names, int raise, int lower,
                                                          const DriveNames& n = {}) {
    return {callByTable(coefficientIndex(names, n.chain, "gain"), 58, raise, lower)};
}

constexpr std::array<CoefficientStep, 2> driveRaiseSteps(std::span<const CoefficientEntry> names,
                                                         uint16_t postDriveTable, const DriveNames& n = {}) {
    return {rampFromTable(coefficientIndex(names, n.postDrive, "gain"), postDriveTable),
            rampFromTable(coefficientIndex(names, n.chain, "gain"), 58)};
}

constexpr std::array<CoefficientStep, 2> driveLowerSteps(std::span<const CoefficientEntry> names,
                                                         uint16_t postDriveTable, const DriveNames& n = {}) {
    return {rampFromTable(coefficientIndex(names, n.chain, "gain"), 58),
            rampFromTable(coefficientIndex(names, n.postDrive, "gain"), postDriveTable)};
}

// A voicing change reloads the drive's fixed filters and its last clipping stages from their tables.
constexpr std::array<CoefficientStep, 19> voicingFilterLoads(std::span<const CoefficientEntry> names,
                                                             const DriveNames& n = {}) {
    auto ramp = [names](std::string_view instance, const char* member, uint16_t table) {
        return rampFromTable(coefficientIndex(names, instance, member), table);
    };
    return {ramp(n.chain, "gain5", 65), ramp(n.chain, "gain6", 65), ramp(n.pre1, "b0", 67), ramp(n.pre1, "b1", 68),
            ramp(n.pre1, "a1", 66),     ramp(n.pre2, "b0", 70),     ramp(n.pre2, "b1", 71), ramp(n.pre2, "a1", 69),
            ramp(n.pre3, "b0", 73),     ramp(n.pre3, "b1", 74),     ramp(n.pre3, "a1", 72), ramp(n.post, "b0", 76),
            ramp(n.post, "b1", 77),     ramp(n.post, "a1", 75),     ramp(n.tone, "b0", 61), ramp(n.tone, "b1", 62),
            ramp(n.tone, "b2", 63),     ramp(n.tone, "a1", 59),     ramp(n.tone, "a2", 60)};
}

// The drive amount of a drive whose voicing a parameter switches: the amount is kept in a scratch register, and
// the voicing parameter picks the group of the overdrive (T171) or distortion (T57) post-drive table from the
// operands.
constexpr std::array<CoefficientStep, 2> driveAmountSteps(int16_t amountRegister, int voicingParameter,
                                                          int operandStart) {
    return {copyRegister(V, amountRegister), switchOver(P(voicingParameter), V, operandStart, 6)};
}

// The operands of driveAmountSteps: voicing 0 runs the overdrive groups, 1 the distortion ones, 2 to 5 nothing.
constexpr std::array<int32_t, 6> driveAmountOperands(int overdriveGroup, int distortionGroup, int emptyGroup) {
    return {overdriveGroup, distortionGroup, emptyGroup, emptyGroup, emptyGroup, emptyGroup};
}

// A voicing change: the drive's level and input muted, its clipping stages and fixed filters loaded, three pauses,
// the input restored, then the amount rerun from its register and the level from its parameter.
constexpr std::array<CoefficientStep, 28> voicingSteps(std::span<const CoefficientEntry> names, const DriveNames& n,
                                                       std::string_view input, std::string_view level,
                                                       int16_t amountRegister, int amountGroup, int levelParameter,
                                                       int levelGroup) {
    auto ramp = [&](std::string_view instance, const char* member, uint16_t table) {
        return rampFromTable(coefficientIndex(names, instance, member), table);
    };
    return {rampTo(coefficientIndex(names, level, "gain"), 0),
            rampTo(coefficientIndex(names, input, "gain"), 0),
            ramp(n.chain, "gain5", 65),
            ramp(n.chain, "gain6", 65),
            ramp(n.pre1, "b0", 67),
            ramp(n.pre1, "b1", 68),
            ramp(n.pre1, "a1", 66),
            ramp(n.pre2, "b0", 70),
            ramp(n.pre2, "b1", 71),
            ramp(n.pre2, "a1", 69),
            ramp(n.pre3, "b0", 73),
            ramp(n.pre3, "b1", 74),
            ramp(n.pre3, "a1", 72),
            ramp(n.post, "b0", 76),
            ramp(n.post, "b1", 77),
            ramp(n.post, "a1", 75),
            ramp(n.tone, "b0", 61),
            ramp(n.tone, "b1", 62),
            ramp(n.tone, "b2", 63),
            ramp(n.tone, "a1", 59),
            ramp(n.tone, "a2", 60),
            waitTicks(2),
            waitTicks(2),
            waitTicks(2),
            rampTo(coefficientIndex(names, input, "gain"), 32),
            copyRegister(amountRegister, V),
            call(amountGroup),
            loadAndCall(P(levelParameter), levelGroup)};
}

// The amplifier type: the amplified path muted, its whole filter set loaded, three pauses, then the balance
// group rerun with V = the balance parameter.
constexpr std::array<CoefficientStep, 22> amplifierSteps(std::span<const CoefficientEntry> names, int balanceParameter,
                                                         int balanceGroup, const DriveNames& n = {}) {
    auto at = [&](std::string_view instance, const char* member) { return coefficientIndex(names, instance, member); };
    auto ramp16 = [&](std::string_view instance, const char* member, uint16_t table) {
        return ramp16FromTable(pairIndex(names, instance, member), table);
    };
    return {rampTo(at(n.mix, "gain2"), 0),
            ramp16(n.ampFilter, "b0", 173),
            ramp16(n.ampFilter, "b1", 174),
            ramp16(n.ampFilter, "a1", 172),
            rampFromTable(at(n.amp, "gain4"), 175),
            ramp16(n.amp, "k", 176),
            ramp16(n.amp, "k2", 176),
            ramp16(n.cabinet, "b0", 166),
            ramp16(n.cabinet, "b1", 167),
            ramp16(n.cabinet, "b2", 168),
            ramp16(n.cabinet, "a1", 164),
            ramp16(n.cabinet, "a2", 165),
            rampFromTable(at(n.comb, "gain4"), 178),
            ramp16(n.comb, "k", 179),
            ramp16(n.comb, "k2", 179),
            ramp16(n.fir, "gain", 169),
            ramp16(n.fir, n.combWithBand ? "gain3" : "gain2", 170),
            rampFromTable(at(n.comb, "gain"), 177),
            waitTicks(2),
            waitTicks(2),
            waitTicks(2),
            loadAndCall(P(balanceParameter), balanceGroup)};
}

constexpr std::array<CoefficientStep, 2> amplifierBalanceSteps(std::span<const CoefficientEntry> names,
                                                               const DriveNames& n = {}) {
    return {rampFromTable(coefficientIndex(names, n.mix, "gain2"), 106),
            rampFromTable(coefficientIndex(names, n.mix, "gain"), 105)};
}

// Where a parallel type's drive sits: its instance names, its input and level gains, the register that keeps its
// amount, the number of its first group, its parameters and the first of its six operands.
struct ParallelDrivePlace {
    DriveNames names;
    std::string_view input, level;
    int16_t amountRegister;
    int firstGroup;
    int voicingParameter, levelParameter, amplifierBalanceParameter;
    int operandStart;
};

namespace drive_detail {

// The eight groups from the voicing to the distortion's amount groups; levelGroup is the number of the level group.
constexpr auto driveHeadGroups(std::span<const CoefficientEntry> t, const ParallelDrivePlace& d, int levelGroup) {
    const int g = d.firstGroup;
    const DriveNames& n = d.names;
    return std::tuple{voicingSteps(t, n, d.input, d.level, d.amountRegister, g + 1, d.levelParameter, levelGroup),
                      driveAmountSteps(d.amountRegister, d.voicingParameter, d.operandStart),
                      driveSelectSteps(t, g + 3, g + 4, n),
                      driveRaiseSteps(t, 171, n),
                      driveLowerSteps(t, 171, n),
                      driveSelectSteps(t, g + 6, g + 7, n),
                      driveRaiseSteps(t, 57, n),
                      driveLowerSteps(t, 57, n)};
}

// The level, amplifier type and amplifier balance groups, the last numbered balanceGroup.
constexpr auto driveTailGroups(std::span<const CoefficientEntry> t, const ParallelDrivePlace& d, int balanceGroup) {
    return std::tuple{group(rampFromTable(coefficientIndex(t, d.level, "gain"), 217)),
                      amplifierSteps(t, d.amplifierBalanceParameter, balanceGroup, d.names),
                      amplifierBalanceSteps(t, d.names)};
}

}  // namespace drive_detail

// The twelve step groups of a parallel type's drive, in order: voicing, amount, the overdrive and distortion amount
// groups, the empty group that the unused voicings select, level, amplifier type and amplifier balance.
constexpr auto parallelDriveGroups(std::span<const CoefficientEntry> t, const ParallelDrivePlace& d) {
    const int g = d.firstGroup;
    return std::tuple_cat(drive_detail::driveHeadGroups(t, d, g + 9), std::tuple{group()},
                          drive_detail::driveTailGroups(t, d, g + 11));
}

constexpr std::array<int32_t, 6> parallelDriveOperands(const ParallelDrivePlace& d) {
    return driveAmountOperands(d.firstGroup + 2, d.firstGroup + 5, d.firstGroup + 8);
}

// A second drive's eleven groups: the first drive's empty group serves it too.
constexpr auto secondParallelDriveGroups(std::span<const CoefficientEntry> t, const ParallelDrivePlace& d) {
    const int g = d.firstGroup;
    return std::tuple_cat(drive_detail::driveHeadGroups(t, d, g + 8), drive_detail::driveTailGroups(t, d, g + 10));
}

constexpr std::array<int32_t, 6> secondParallelDriveOperands(const ParallelDrivePlace& d, int emptyGroup) {
    return driveAmountOperands(d.firstGroup + 2, d.firstGroup + 5, emptyGroup);
}

// A step program from tuples of groups, in order.
template <class... Tuples>
constexpr auto stepProgramOf(const Tuples&... parts) {
    return std::apply([](const auto&... groups) { return stepProgram(groups...); }, std::tuple_cat(parts...));
}

}  // namespace gs88::descriptor
