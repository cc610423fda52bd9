#pragma once
// The program code shared by the twins Overdrive (01 10) and Distortion (01 11): a mono drive into an amplifier
// model. The twins differ only in their descriptors' fixed filter coefficients, tables and defaults.

#include <array>
#include <cstdint>
#include <memory>

#include "synth/gs88/insertion_types/descriptor_builders.hpp"
#include "synth/gs88/insertion_types/drive_section.hpp"
#include "synth/gs88/insertion_types/drive_steps.hpp"
#include "synth/gs88/insertion_types/insertion_blocks.hpp"
#include "synth/gs88/insertion_types/insertion_program.hpp"

namespace gs88::insertion_types::drive_amplifier {

constexpr auto coefficientTable(const DriveCharacter& c) {
    using descriptor::coef;
    return descriptor::withWrapper(descriptor::join(
        driveEntries(c, 14),
        std::array{coef("shelfPair_1.b1", 0), coef("shelfPair_1.b1Low", 0), coef("shelfPair_1.b0", 32),
                   coef("shelfPair_1.b0Low", 0), coef("shelfPair_1.a1", 0), coef("shelfPair_1.a1Low", 0),
                   coef("shelfPair_1.b12", 0), coef("shelfPair_1.b12Low", 0), coef("shelfPair_1.b02", 32),
                   coef("shelfPair_1.b02Low", 0), coef("shelfPair_1.a12", 0), coef("shelfPair_1.a12Low", 0),
                   coef("gain_4.gain", 94), coef("gain_5.gain", 94)}));
}

// The names and their order are the same in both twins: the program computes its indices from this table.
inline constexpr auto kNames = coefficientTable({});

// The twins' step program; postDriveTable is the control-ROM table of the post-drive level.
constexpr auto stepTable(uint16_t postDriveTable) {
    using namespace descriptor;
    auto at = [](const char* instance, const char* member) { return coefficientIndex(kNames, instance, member); };
    const WrapperIndex wrapper = wrapperIndex(kNames);
    const std::array shelves = {shelfPairIndex(kNames, "shelfPair_1")};
    return stepProgram(
        driveSelectSteps(kNames, 1, 2),           // G0: P1 drive
        driveRaiseSteps(kNames, postDriveTable),  // G1
        driveLowerSteps(kNames, postDriveTable),  // G2
        amplifierSteps(kNames, 3, 4),             // G3: P2 amplifier type
        amplifierBalanceSteps(kNames),            // G4: P3
        lowGainSteps(shelves),                    // G5: P17 low gain
        highGainSteps(wrapper, shelves, 7),       // G6: P18 high gain
        levelSteps(wrapper),                      // G7: P20
        group(rampFromTable(at("gain_4", "gain"), 188), rampFromTable(at("gain_5", "gain"), 189)));  // G8: P19
}

// Parameter records of a twin from its defaults of drive, amplifier type, high gain and level.
constexpr std::array<InsertionParameterRecord, 20> parameterTable(int drive, int amplifier, int highGain, int level) {
    using descriptor::NumberedParameter;
    using descriptor::parameter;
    return descriptor::parameters(std::array{
        NumberedParameter{1, parameter(0, 127, drive, 0)}, NumberedParameter{2, parameter(0, 3, amplifier, 3)},
        NumberedParameter{3, parameter(0, 1, 1, 4)}, NumberedParameter{17, parameter(0, 127, 64, 5)},
        NumberedParameter{18, parameter(0, 127, highGain, 6)}, NumberedParameter{19, parameter(0, 127, 64, 8)},
        NumberedParameter{20, parameter(0, 127, level, 7)}});
}

// Every program of either twin computes with this code; each twin names its own final class.
class DriveAmplifierProgram : public DirectRunProgram<DriveAmplifierProgram> {
public:
    void process(int32_t out[2], const CoefficientBlock& block, DelayMemory& memory, uint64_t packedInput) override;
    bool isIdle(const DelayMemory& memory, uint64_t packedInput) const override;
    void processSilence(int32_t out[2], const CoefficientBlock& block, DelayMemory& memory) override;
    void reset() override;

private:
    // Every register is a signal register.
    int32_t leftIn_ = 0;
    DriveSection drive_;
    ShelfPairState shelf_;  // x1 is the mix output m
    int32_t rightOut_ = 0;
};

}  // namespace gs88::insertion_types::drive_amplifier
