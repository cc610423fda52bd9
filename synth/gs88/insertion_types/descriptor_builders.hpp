#pragma once
// Compile-time helpers that the type files use to write their descriptors: coefficient tables framed by the
// wrapper entries, parameter records, step records by kind, and step groups concatenated into one step list.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::descriptor {

constexpr CoefficientEntry coef(const char* name, int value, int shiftFlag = 0) {
    return {name, static_cast<uint8_t>(value), static_cast<uint8_t>(shiftFlag)};
}

// A type's own coefficients framed by the six right-channel wrapper entries before and the six left-channel
// ones after, with the wrapper's initial values.
template <size_t N>
constexpr std::array<CoefficientEntry, N + 12> withWrapper(const std::array<CoefficientEntry, N>& own) {
    constexpr std::array<CoefficientEntry, 6> right = {
        coef("wrapper.levelRight", 127),         coef("wrapper.inputFadeRight", 0),
        coef("wrapper.outputGainRight", -128),   coef("wrapper.inputGainRight", 16),
        coef("wrapper.roundingOffsetRight", 32), coef("wrapper.outputFadeRight", 0)};
    constexpr std::array<CoefficientEntry, 6> left = {
        coef("wrapper.levelLeft", 127),    coef("wrapper.inputFadeLeft", 0),       coef("wrapper.outputGainLeft", -128),
        coef("wrapper.inputGainLeft", 16), coef("wrapper.roundingOffsetLeft", 32), coef("wrapper.outputFadeLeft", 0)};
    std::array<CoefficientEntry, N + 12> table{};
    std::copy(right.begin(), right.end(), table.begin());
    std::copy(own.begin(), own.end(), table.begin() + 6);
    std::copy(left.begin(), left.end(), table.begin() + 6 + N);
    return table;
}

// Register numbers of the step interpreter: EFX parameter n is register n - 1, the value register V is 20.
constexpr int16_t P(int n) {
    return static_cast<int16_t>(n - 1);
}
inline constexpr int16_t V = 20;

constexpr InsertionParameterRecord parameter(int min, int max, int defaultValue, int group, int skipAtLoad = 0) {
    return {static_cast<uint8_t>(min),
            static_cast<uint8_t>(max),
            static_cast<uint8_t>(defaultValue),
            0,
            static_cast<int16_t>(group),
            static_cast<uint8_t>(skipAtLoad),
            0};
}
inline constexpr InsertionParameterRecord kUnused = {0, 0, 0, 0, -1, 0, 0};

// Parameter records from (parameter number, record) pairs; the others do nothing.
struct NumberedParameter {
    int number;
    InsertionParameterRecord record;
};
template <size_t N>
constexpr std::array<InsertionParameterRecord, 20> parameters(const std::array<NumberedParameter, N>& used) {
    std::array<InsertionParameterRecord, 20> all{};
    all.fill(kUnused);
    for (const auto& p : used) all[static_cast<size_t>(p.number - 1)] = p.record;
    return all;
}

// A step of one kind with every index and register field at -1 and every value at 0.
constexpr CoefficientStep blankStep(uint8_t kind) {
    CoefficientStep s{};
    s.kind = kind;
    s.coefficient = s.coefficientHigh = s.coefficientLow = s.delayIndex = -1;
    s.scaleRegister = -1;
    s.registerA = s.registerSource = s.registerDest = s.registerSelect = s.registerLoad = -1;
    s.registerSum1 = s.registerSum2 = s.registerCounter = -1;
    s.registerFine = s.registerCoarse = s.registerScale = s.registerX = s.registerY = -1;
    s.group = s.groupIfGreater = s.groupOtherwise = s.groupBelow64 = s.groupFrom64 = s.groupOdd = s.groupEven = -1;
    return s;
}

// Kind 0: ramp a coefficient byte to a constant.
constexpr CoefficientStep rampTo(int16_t coefficient, int value) {
    CoefficientStep s = blankStep(0);
    s.coefficient = coefficient;
    s.constant = value;
    return s;
}

// Kind 0: ramp a coefficient byte to element V of a control-ROM table.
constexpr CoefficientStep rampFromTable(int16_t coefficient, uint16_t table) {
    CoefficientStep s = blankStep(0);
    s.coefficient = coefficient;
    s.fromTable = 1;
    s.sourceTable = table;
    return s;
}

// Kind 1: set a coefficient byte at once to element V of a control-ROM table.
constexpr CoefficientStep setFromTable(int16_t coefficient, uint16_t table) {
    CoefficientStep s = blankStep(1);
    s.coefficient = coefficient;
    s.fromTable = 1;
    s.sourceTable = table;
    return s;
}

// Kind 2: ramp the high byte of a pair to element V of a 16-bit table, then set its low byte.
constexpr CoefficientStep ramp16FromTable(int16_t high, int16_t low, uint16_t table) {
    CoefficientStep s = blankStep(2);
    s.coefficientHigh = high;
    s.coefficientLow = low;
    s.fromTable = 1;
    s.sourceTable = table;
    return s;
}

// Kind 2: ramp the high byte of a pair to a constant, then set its low byte.
constexpr CoefficientStep ramp16To(int16_t high, int16_t low, int value) {
    CoefficientStep s = blankStep(2);
    s.coefficientHigh = high;
    s.coefficientLow = low;
    s.constant = value;
    return s;
}

// Kind 3: set both bytes of a pair to a constant.
constexpr CoefficientStep set16(int16_t high, int16_t low, int value) {
    CoefficientStep s = blankStep(3);
    s.coefficientHigh = high;
    s.coefficientLow = low;
    s.constant = value;
    return s;
}

// Kind 3: set both bytes of a pair to element V of a 16-bit table.
constexpr CoefficientStep set16FromTable(int16_t high, int16_t low, uint16_t table) {
    CoefficientStep s = blankStep(3);
    s.coefficientHigh = high;
    s.coefficientLow = low;
    s.fromTable = 1;
    s.sourceTable = table;
    return s;
}

// Kind 4: step V by register x multiplier (down when bit 7 of the step's low byte is set, else up, within
// 0..127), then ramp a pair to element V of the table shifted right by 4.
constexpr CoefficientStep stepAndRamp16(int16_t high, int16_t low, uint16_t table, int16_t stepRegister,
                                        int multiplier) {
    CoefficientStep s = blankStep(4);
    s.coefficientHigh = high;
    s.coefficientLow = low;
    s.lookupTable = table;
    s.registerA = stepRegister;
    s.stepMultiplier = multiplier;
    return s;
}

// Modifiers of a computed source value: (value + add) >> shiftRight, plus register x multiplier.
constexpr CoefficientStep plus(CoefficientStep s, int add) {
    s.add = add;
    return s;
}
constexpr CoefficientStep shiftedRight(CoefficientStep s, int bits) {
    s.shiftRight = static_cast<uint8_t>(bits);
    return s;
}
constexpr CoefficientStep plusRegister(CoefficientStep s, int16_t reg, int multiplier) {
    s.scaleRegister = reg;
    s.scaleMultiplier = multiplier;
    return s;
}

// Kind 5: ramp a coefficient to byte x + offsetA of the combined coefficient table and set its shift flag from
// bit `bit` of byte x + offsetB, x being the sum of two registers.
constexpr CoefficientStep rampFromCombined(int16_t coefficient, int16_t sum1, int16_t sum2, int offsetA, int offsetB,
                                           int bit) {
    CoefficientStep s = blankStep(5);
    s.coefficient = coefficient;
    s.registerSum1 = sum1;
    s.registerSum2 = sum2;
    s.offsetA = offsetA;
    s.offsetB = offsetB;
    s.bit = bit;
    return s;
}

// Kind 6: set a coefficient's shift flag when element V of a table is not 0, clear it otherwise.
constexpr CoefficientStep setShiftFlagFromTable(int16_t coefficient, uint16_t table) {
    CoefficientStep s = blankStep(6);
    s.coefficient = coefficient;
    s.fromTable = 1;
    s.sourceTable = table;
    return s;
}

// Kind 7: after five empty writes, set a delay offset to a constant.
constexpr CoefficientStep setDelayOffset(int16_t delayIndex, int value) {
    CoefficientStep s = blankStep(7);
    s.delayIndex = delayIndex;
    s.constant = value;
    return s;
}

// Kind 7: after five empty writes, set a delay offset to element V of a table.
constexpr CoefficientStep setDelayOffsetFromTable(int16_t delayIndex, uint16_t table) {
    CoefficientStep s = blankStep(7);
    s.delayIndex = delayIndex;
    s.fromTable = 1;
    s.sourceTable = table;
    return s;
}

// Kind 8: set a pair to the sawtooth rate of a pitch from the fine, coarse and mode registers (coarse 40 is the
// lowest pitch).
constexpr CoefficientStep pitchRate(int16_t high, int16_t low, int16_t fine, int16_t coarse, int16_t mode) {
    CoefficientStep s = blankStep(8);
    s.coefficientHigh = high;
    s.coefficientLow = low;
    s.registerFine = fine;
    s.registerCoarse = coarse;
    s.registerScale = mode;
    s.coarseOffset = 40;
    return s;
}

// Kind 9: hold the interpreter for control ticks.
constexpr CoefficientStep waitTicks(int ticks) {
    CoefficientStep s = blankStep(9);
    s.waitTicks = ticks;
    return s;
}

// Kind 10: call a group.
constexpr CoefficientStep call(int group) {
    CoefficientStep s = blankStep(10);
    s.group = static_cast<int16_t>(group);
    return s;
}

// Kind 11: V = register, then call a group.
constexpr CoefficientStep loadAndCall(int16_t source, int group) {
    CoefficientStep s = blankStep(11);
    s.registerSource = source;
    s.group = static_cast<int16_t>(group);
    return s;
}

// Kind 12: call ifGreater when element V of the table is above the coefficient's current byte, else otherwise.
constexpr CoefficientStep callByTable(int16_t coefficient, uint16_t table, int ifGreater, int otherwise) {
    CoefficientStep s = blankStep(12);
    s.coefficient = coefficient;
    s.lookupTable = table;
    s.groupIfGreater = static_cast<int16_t>(ifGreater);
    s.groupOtherwise = static_cast<int16_t>(otherwise);
    return s;
}

// Kind 14: V = load register, then call the group named by operand start + select register.
constexpr CoefficientStep switchOver(int16_t select, int16_t load, int start, int count) {
    CoefficientStep s = blankStep(14);
    s.registerSelect = select;
    s.registerLoad = load;
    s.operandStart = static_cast<int16_t>(start);
    s.operandCount = static_cast<int16_t>(count);
    return s;
}

// Kind 15: store V in a register, then call groupFrom64 when V > 63, else groupBelow64.
constexpr CoefficientStep storeAndCallByHalf(int16_t reg, int groupBelow64, int groupFrom64) {
    CoefficientStep s = blankStep(15);
    s.registerA = reg;
    s.groupBelow64 = static_cast<int16_t>(groupBelow64);
    s.groupFrom64 = static_cast<int16_t>(groupFrom64);
    return s;
}

// Kind 16: end the current group when the register equals V.
constexpr CoefficientStep endIfEqual(int16_t reg) {
    CoefficientStep s = blankStep(16);
    s.registerA = reg;
    return s;
}

// Kinds 18 and 19: skip the next step when a register is above 63, or below 64.
constexpr CoefficientStep skipNextIfAbove63(int16_t reg) {
    CoefficientStep s = blankStep(18);
    s.registerA = reg;
    return s;
}
constexpr CoefficientStep skipNextIfBelow64(int16_t reg) {
    CoefficientStep s = blankStep(19);
    s.registerA = reg;
    return s;
}

// Kind 17: count a register up and continue with groupOdd or groupEven by the new count's parity.
constexpr CoefficientStep countAndReplace(int16_t counter, int groupOdd, int groupEven) {
    CoefficientStep s = blankStep(17);
    s.registerCounter = counter;
    s.groupOdd = static_cast<int16_t>(groupOdd);
    s.groupEven = static_cast<int16_t>(groupEven);
    return s;
}

// Kinds 20 to 26: register arithmetic.
constexpr CoefficientStep registerStep(uint8_t kind, int16_t source, int16_t dest) {
    CoefficientStep s = blankStep(kind);
    s.registerSource = source;
    s.registerDest = dest;
    return s;
}
constexpr CoefficientStep copyRegister(int16_t source, int16_t dest) {
    return registerStep(20, source, dest);
}
constexpr CoefficientStep storeConstant(int16_t dest, int value) {
    CoefficientStep s = blankStep(21);
    s.registerDest = dest;
    s.constant2 = value;
    return s;
}
constexpr CoefficientStep storeEighth(int16_t source, int16_t dest) {
    return registerStep(22, source, dest);
}
constexpr CoefficientStep storeDoubledByte(int16_t source, int16_t dest) {
    return registerStep(23, source, dest);
}
constexpr CoefficientStep storeGainStep(int16_t source, int16_t dest) {
    return registerStep(24, source, dest);
}
constexpr CoefficientStep storeWeightedSum(int16_t x, int16_t y, int16_t dest) {
    CoefficientStep s = blankStep(25);
    s.registerX = x;
    s.registerY = y;
    s.registerDest = dest;
    return s;
}
constexpr CoefficientStep storeOperand(int16_t source, int16_t dest, int start, int count) {
    CoefficientStep s = registerStep(26, source, dest);
    s.operandStart = static_cast<int16_t>(start);
    s.operandCount = static_cast<int16_t>(count);
    return s;
}

// Kind 27: copy a register when it is at most 20.
constexpr CoefficientStep copyIfAtMost20(int16_t source, int16_t dest) {
    return registerStep(27, source, dest);
}
// Kind 28: fold 44..84 around 64 (192 - v below 64, v - 64 from 64 on); other values store nothing.
constexpr CoefficientStep storeFolded(int16_t source, int16_t dest) {
    return registerStep(28, source, dest);
}

// The steps of one group, in order.
template <class... Steps>
constexpr std::array<CoefficientStep, sizeof...(Steps)> group(Steps... steps) {
    return {steps...};
}

// Lists concatenated: step lists into one group, coefficient entries into one table.
template <class T, size_t... N>
constexpr std::array<T, (N + ... + 0)> join(const std::array<T, N>&... parts) {
    std::array<T, (N + ... + 0)> all{};
    size_t i = 0;
    ((std::copy(parts.begin(), parts.end(), all.begin() + static_cast<ptrdiff_t>(i)), i += parts.size()), ...);
    return all;
}

template <size_t StepCount, size_t GroupCount>
struct StepProgram {
    std::array<CoefficientStep, StepCount> steps;
    std::array<StepGroup, GroupCount> groups;
};

// Concatenates groups G0, G1, ... into one step list with its group records.
template <size_t... N>
constexpr StepProgram<(N + ... + 0), sizeof...(N)> stepProgram(const std::array<CoefficientStep, N>&... groups) {
    StepProgram<(N + ... + 0), sizeof...(N)> program{};
    size_t first = 0;
    size_t index = 0;
    auto append = [&](const auto& g) {
        program.groups[index++] = {static_cast<int32_t>(first), static_cast<int32_t>(g.size())};
        for (const CoefficientStep& s : g) program.steps[first++] = s;
    };
    (append(groups), ...);
    return program;
}

// The wrapper gains written at load: 32 in and 127 out, the other way round for the few types that work at
// full level inside.
struct WrapperLevels {
    uint8_t inputGain = 32;
    uint8_t outputGain = 127;
};

// A descriptor whose wrapper fields follow from the framed coefficient table: fades and gains at their fixed
// places, fades ramping to 127.
constexpr InsertionTypeDescriptor describe(uint8_t msb, uint8_t lsb, const char* displayName,
                                           std::span<const CoefficientEntry> coefficients,
                                           std::span<const DelayOffsetEntry> delayOffsets,
                                           const std::array<InsertionParameterRecord, 20>& parameters,
                                           std::span<const CoefficientStep> steps, std::span<const StepGroup> groups,
                                           std::span<const int32_t> operands, int initGroup,
                                           InsertionProgramFactory factory, WrapperLevels levels = {}) {
    const auto n = static_cast<int16_t>(coefficients.size());
    return {msb,
            lsb,
            displayName,
            coefficients.data(),
            coefficients.size(),
            delayOffsets.data(),
            delayOffsets.size(),
            parameters,
            steps.data(),
            steps.size(),
            groups.data(),
            groups.size(),
            operands.data(),
            operands.size(),
            static_cast<int16_t>(initGroup),
            0,
            {1, static_cast<int16_t>(n - 5)},
            {5, static_cast<int16_t>(n - 1)},
            {3, static_cast<int16_t>(n - 3)},
            {2, static_cast<int16_t>(n - 4)},
            {127, 127},
            {127, 127},
            {levels.inputGain, levels.inputGain},
            {levels.outputGain, levels.outputGain},
            factory};
}

}  // namespace gs88::descriptor
