#pragma once
// The program code shared by the twins Overdrive (01 10) and Distortion (01 11): a mono drive into an amplifier
// model. The twins differ only in their descriptors' fixed filter coefficients, tables and defaults.

#include <array>
#include <cstdint>
#include <memory>

#include "synth/gs88/insertion_types/descriptor_builders.hpp"
#include "synth/gs88/insertion_types/drive_section.hpp"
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
    auto ramp16 = [](const char* instance, const char* member, uint16_t table) {
        const CoefficientPair p = pairIndex(kNames, instance, member);
        return ramp16FromTable(p.high, p.low, table);
    };
    const WrapperIndex wrapper = wrapperIndex(kNames);
    return stepProgram(
        group(callByTable(at("gainChain_1", "gain"), 58, 1, 2)),  // G0: P1 drive
        group(rampFromTable(at("gain_3", "gain"), postDriveTable), rampFromTable(at("gainChain_1", "gain"), 58)),
        group(rampFromTable(at("gainChain_1", "gain"), 58), rampFromTable(at("gain_3", "gain"), postDriveTable)),
        group(rampTo(at("mix_2", "gain2"), 0), ramp16("iir1_5", "b0", 173), ramp16("iir1_5", "b1", 174),
              ramp16("iir1_5", "a1", 172), rampFromTable(at("svf2_1", "gain4"), 175), ramp16("svf2_1", "k", 176),
              ramp16("svf2_1", "k2", 176), ramp16("biquad_2", "b0", 166), ramp16("biquad_2", "b1", 167),
              ramp16("biquad_2", "b2", 168), ramp16("biquad_2", "a1", 164), ramp16("biquad_2", "a2", 165),
              rampFromTable(at("svf2_2", "gain4"), 178), ramp16("svf2_2", "k", 179), ramp16("svf2_2", "k2", 179),
              ramp16("fir_1", "gain", 169), ramp16("fir_1", "gain2", 170), rampFromTable(at("svf2_2", "gain"), 177),
              waitTicks(2), waitTicks(2), waitTicks(2), loadAndCall(P(3), 4)),  // G3: P2 amplifier type
        group(rampFromTable(at("mix_2", "gain2"), 106), rampFromTable(at("mix_2", "gain"), 105)),  // G4: P3
        group(ramp16("shelfPair_1", "b0", 198), ramp16("shelfPair_1", "b1", 202),
              ramp16("shelfPair_1", "a1", 194)),  // G5: P17 low gain
        group(rampTo(wrapper.right.level, 0), rampTo(wrapper.left.level, 0), ramp16("shelfPair_1", "b02", 200),
              ramp16("shelfPair_1", "b12", 204), ramp16("shelfPair_1", "a12", 196),
              loadAndCall(P(20), 7)),                                                            // G6: P18 high gain
        group(rampFromTable(wrapper.right.level, 217), rampFromTable(wrapper.left.level, 217)),  // G7: P20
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
class DriveAmplifierProgram : public InsertionProgram {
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
