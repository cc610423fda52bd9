#pragma once
// Constant description of one insertion effect type: its GS number, display name, the initial coefficient block,
// the twenty EFX parameters with the step groups they run, the step program that turns parameter values into
// coefficient and delay-offset writes, the wrapper's fades and gains, and the factory of its program class.
// The layouts are fixed: the insertion unit and its step interpreter read these records by offset.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "synth/gs88/insertion_types/insertion_program.hpp"

namespace gs88 {

struct CoefficientEntry {
    // "kind_instance.member" or "wrapper.member"; for diagnostics, programs never read it.
    const char* name;
    uint8_t initialValue;      // the coefficient byte
    uint8_t initialShiftFlag;  // 0 or 1
};
static_assert(sizeof(CoefficientEntry) == 16);
static_assert(offsetof(CoefficientEntry, initialValue) == 8);
static_assert(offsetof(CoefficientEntry, initialShiftFlag) == 9);

struct DelayOffsetEntry {
    const char* name;
    int16_t initialOffset;
};
static_assert(sizeof(DelayOffsetEntry) == 16);
static_assert(offsetof(DelayOffsetEntry, initialOffset) == 8);

struct InsertionParameterRecord {
    uint8_t min;
    uint8_t max;
    uint8_t defaultValue;
    uint8_t reserved;
    int16_t group;       // step group run when the parameter changes; -1 none
    uint8_t skipAtLoad;  // 1: the group runs only after the type has been loaded
    uint8_t reserved2;
};
static_assert(sizeof(InsertionParameterRecord) == 8);
static_assert(offsetof(InsertionParameterRecord, group) == 4);
static_assert(offsetof(InsertionParameterRecord, skipAtLoad) == 6);

struct StepGroup {
    int32_t first;
    int32_t count;
};
static_assert(sizeof(StepGroup) == 8);

// One step of a type's parameter program. Fields a kind does not use hold 0, or -1 for register and index fields.
struct CoefficientStep {
    uint8_t kind;  // 0..28
    uint8_t reserved0;
    int16_t coefficient;
    int16_t coefficientHigh;
    int16_t coefficientLow;
    int16_t delayIndex;
    uint8_t reserved1[2];
    uint8_t fromTable;  // 1: the source is element V of sourceTable, else constant
    uint8_t reserved2[3];
    int32_t constant;
    uint16_t sourceTable;
    uint8_t reserved3[2];
    int32_t add;
    int32_t subtract;
    uint8_t shiftRight;
    uint8_t shiftLeft;
    int16_t scaleRegister;
    int32_t scaleMultiplier;
    uint16_t lookupTable;
    int16_t registerA;
    int16_t registerSource;
    int16_t registerDest;
    int16_t registerSelect;
    int16_t registerLoad;
    int16_t registerSum1;
    int16_t registerSum2;
    int16_t registerCounter;
    int16_t registerFine;
    int16_t registerCoarse;
    int16_t registerScale;
    int16_t registerX;
    int16_t registerY;
    int32_t waitTicks;
    int32_t stepMultiplier;
    int32_t constant2;
    int32_t offsetA;
    int32_t offsetB;
    int32_t bit;
    int32_t coarseOffset;
    int16_t group;
    int16_t groupIfGreater;
    int16_t groupOtherwise;
    int16_t groupBelow64;
    int16_t groupFrom64;
    int16_t groupOdd;
    int16_t groupEven;
    int16_t operandStart;
    int16_t operandCount;
    uint8_t reserved4[2];
};
static_assert(sizeof(CoefficientStep) == 116);
static_assert(offsetof(CoefficientStep, delayIndex) == 0x08);
static_assert(offsetof(CoefficientStep, fromTable) == 0x0C);
static_assert(offsetof(CoefficientStep, constant) == 0x10);
static_assert(offsetof(CoefficientStep, sourceTable) == 0x14);
static_assert(offsetof(CoefficientStep, add) == 0x18);
static_assert(offsetof(CoefficientStep, shiftRight) == 0x20);
static_assert(offsetof(CoefficientStep, scaleRegister) == 0x22);
static_assert(offsetof(CoefficientStep, lookupTable) == 0x28);
static_assert(offsetof(CoefficientStep, registerY) == 0x42);
static_assert(offsetof(CoefficientStep, waitTicks) == 0x44);
static_assert(offsetof(CoefficientStep, coarseOffset) == 0x5C);
static_assert(offsetof(CoefficientStep, group) == 0x60);
static_assert(offsetof(CoefficientStep, groupEven) == 0x6C);
static_assert(offsetof(CoefficientStep, operandCount) == 0x70);

struct InsertionTypeDescriptor {
    uint8_t msb;
    uint8_t lsb;
    const char* displayName;
    const CoefficientEntry* coefficients;
    uint64_t coefficientCount;  // at most 256
    const DelayOffsetEntry* delayOffsets;
    uint64_t delayOffsetCount;                            // at most 64
    std::array<InsertionParameterRecord, 20> parameters;  // EFX parameter 1 first
    const CoefficientStep* steps;
    uint64_t stepCount;
    const StepGroup* stepGroups;
    uint64_t stepGroupCount;
    const int32_t* operands;  // group numbers or values, by position, for the selecting step kinds
    uint64_t operandCount;
    int16_t initGroup;        // run once after the parameter groups at load; -1 none
    uint8_t fixedParameters;  // 1: the type accepts no parameter changes
    // Coefficient numbers, right then left.
    std::array<int16_t, 2> inputFadeIndex;
    std::array<int16_t, 2> outputFadeIndex;
    std::array<int16_t, 2> inputGainIndex;
    std::array<int16_t, 2> outputGainIndex;
    std::array<uint8_t, 2> inputFadeTarget;
    std::array<uint8_t, 2> outputFadeTarget;
    std::array<uint8_t, 2> inputGainValue;
    std::array<uint8_t, 2> outputGainValue;
    // The program class's create.
    InsertionProgramFactory factory;

    std::span<const CoefficientEntry> coefficientTable() const { return {coefficients, coefficientCount}; }
    std::span<const DelayOffsetEntry> delayOffsetTable() const { return {delayOffsets, delayOffsetCount}; }
    std::span<const CoefficientStep> stepTable() const { return {steps, stepCount}; }
    std::span<const StepGroup> stepGroupTable() const { return {stepGroups, stepGroupCount}; }
    std::span<const int32_t> operandTable() const { return {operands, operandCount}; }
};
static_assert(offsetof(InsertionTypeDescriptor, lsb) == 0x01);
static_assert(offsetof(InsertionTypeDescriptor, displayName) == 0x08);
static_assert(offsetof(InsertionTypeDescriptor, coefficients) == 0x10);
static_assert(offsetof(InsertionTypeDescriptor, coefficientCount) == 0x18);
static_assert(offsetof(InsertionTypeDescriptor, delayOffsets) == 0x20);
static_assert(offsetof(InsertionTypeDescriptor, delayOffsetCount) == 0x28);
static_assert(offsetof(InsertionTypeDescriptor, parameters) == 0x30);
static_assert(offsetof(InsertionTypeDescriptor, steps) == 0xD0);
static_assert(offsetof(InsertionTypeDescriptor, stepCount) == 0xD8);
static_assert(offsetof(InsertionTypeDescriptor, stepGroups) == 0xE0);
static_assert(offsetof(InsertionTypeDescriptor, stepGroupCount) == 0xE8);
static_assert(offsetof(InsertionTypeDescriptor, operands) == 0xF0);
static_assert(offsetof(InsertionTypeDescriptor, operandCount) == 0xF8);
static_assert(offsetof(InsertionTypeDescriptor, initGroup) == 0x100);
static_assert(offsetof(InsertionTypeDescriptor, fixedParameters) == 0x102);
static_assert(offsetof(InsertionTypeDescriptor, inputFadeIndex) == 0x104);
static_assert(offsetof(InsertionTypeDescriptor, outputFadeIndex) == 0x108);
static_assert(offsetof(InsertionTypeDescriptor, inputGainIndex) == 0x10C);
static_assert(offsetof(InsertionTypeDescriptor, outputGainIndex) == 0x110);
static_assert(offsetof(InsertionTypeDescriptor, inputFadeTarget) == 0x114);
static_assert(offsetof(InsertionTypeDescriptor, outputFadeTarget) == 0x116);
static_assert(offsetof(InsertionTypeDescriptor, inputGainValue) == 0x118);
static_assert(offsetof(InsertionTypeDescriptor, outputGainValue) == 0x11A);
static_assert(offsetof(InsertionTypeDescriptor, factory) == 0x120);

// Number of the coefficient named instance.member; fails to compile when used in a constant expression for a
// name the table does not hold.
constexpr int16_t coefficientIndex(std::span<const CoefficientEntry> table, std::string_view instance,
                                   std::string_view member) {
    for (size_t i = 0; i < table.size(); ++i) {
        const std::string_view name = table[i].name;
        if (name.size() == instance.size() + 1 + member.size() && name.starts_with(instance) &&
            name[instance.size()] == '.' && name.ends_with(member)) {
            return static_cast<int16_t>(i);
        }
    }
    throw "coefficient not in table";
}

// Number of the delay offset named instance.member.
constexpr int16_t delayOffsetIndex(std::span<const DelayOffsetEntry> table, std::string_view instance,
                                   std::string_view member) {
    for (size_t i = 0; i < table.size(); ++i) {
        const std::string_view name = table[i].name;
        if (name.size() == instance.size() + 1 + member.size() && name.starts_with(instance) &&
            name[instance.size()] == '.' && name.ends_with(member)) {
            return static_cast<int16_t>(i);
        }
    }
    throw "delay offset not in table";
}

}  // namespace gs88
