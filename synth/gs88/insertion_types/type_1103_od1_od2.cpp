#include "synth/gs88/insertion_types/type_1103_od1_od2.hpp"

#include "synth/gs88/insertion_types/drive_section.hpp"
#include "synth/gs88/insertion_types/drive_steps.hpp"

namespace gs88::insertion_types::type_1103_OD1_OD2 {
namespace {

using namespace gs88::descriptor;

constexpr auto kSecondDriveNames = GS88_DRIVE_NAMES(
    "gain_4", "dcBlocker_2", "iir1_6", "iir1_7", "iir1_8", "gainChain_2", "piecewise_2", "offset_3", "offset_4",
    "gain_5", "iir1_9", "biquad_3", "gain_6", "iir1_10", "svf2_3", "biquad_4", "svf2_4", "fir_2", "mix_2");

// Drive 1 starts as an overdrive, drive 2 as a distortion, as their voicing parameters' defaults select.
constexpr auto kCoefficients =
    withWrapper(join(namedDriveEntries(kFirstParallelDriveNames, kOverdriveCharacter, 14, 32),
                     namedDriveEntries(kSecondDriveNames, kDistortionCharacter, 17, 32),
                     std::array{coef("gain_7.gain", 127), coef("gain_8.gain", 127), coef("mix_3.gain", 127),
                                coef("mix_3.gain2", 0), coef("mix_4.gain", 0), coef("mix_4.gain2", 127)}));

consteval int16_t at(const char* instance, const char* member) {
    return coefficientIndex(kCoefficients, instance, member);
}

constexpr WrapperIndex kWrapper = wrapperIndex(kCoefficients);
constexpr DriveSectionIndex kFirstDrive = driveSectionIndex(kCoefficients, kFirstParallelDrive);
constexpr DriveSectionIndex kSecondDrive = driveSectionIndex(kCoefficients, kSecondParallelDrive);

class Program final : public InsertionProgram {
public:
    static std::unique_ptr<InsertionProgram> create() { return std::make_unique<Program>(); }

    void process(int32_t out[2], const CoefficientBlock& b, DelayMemory&, uint64_t packedInput) override {
        const int32_t r = wrapperInput(b, kWrapper.right, rightInput(packedInput));
        const int32_t nextLeft = wrapperInput(b, kWrapper.left, leftInput(packedInput));
        const int32_t m1 = first_.run<kFirstDrive>(b, sat(q5(b, at("gain_1", "gain"), leftIn_)));
        const int32_t o1 = sat(q7(b, at("gain_7", "gain"), m1));
        const int32_t m2 = second_.run<kSecondDrive>(b, sat(q5(b, at("gain_4", "gain"), r)));
        const int32_t o2 = sat(q7(b, at("gain_8", "gain"), m2));
        const int32_t left = sat(q7(b, at("mix_3", "gain"), o1) + q7(b, at("mix_3", "gain2"), o2));
        out[0] = wrapperOutput(b, kWrapper.left, left);
        out[1] = wrapperOutput(b, kWrapper.right, rightOut_);
        rightOut_ = sat(q7(b, at("mix_4", "gain"), o1) + q7(b, at("mix_4", "gain2"), o2));
        leftIn_ = nextLeft;
    }

    // The drives never touch the delay memory, so words an earlier type left there do not keep them busy.
    bool isIdle(const DelayMemory&, uint64_t packedInput) const override {
        return packedInput == 0 && (leftIn_ | rightOut_) == 0 && first_.isSilent() && second_.isSilent();
    }

    void processSilence(int32_t out[2], const CoefficientBlock& b, DelayMemory&) override {
        writeIdleOutputs(out, b, kWrapper);
    }

    void reset() override { *this = Program{}; }

private:
    int32_t leftIn_ = 0;
    int32_t rightOut_ = 0;  // the right output of the next call
    DriveSection first_;
    DriveSection second_;
};

constexpr int16_t kFirstAmount = 34;  // the interpreter's scratch registers that keep the two drive amounts
constexpr int16_t kSecondAmount = 35;

constexpr auto outputBalanceSteps(const char* member) {
    return group(rampFromTable(coefficientIndex(kCoefficients, "mix_3", member), 188),
                 rampFromTable(coefficientIndex(kCoefficients, "mix_4", member), 189));
}

constexpr auto kSteps = stepProgram(
    voicingSteps(kCoefficients, kFirstParallelDrive, "gain_1", "gain_7", kFirstAmount, 1, 17, 9),  // g0: P1 voicing
    driveAmountSteps(kFirstAmount, 1, 0),                                                          // g1: P2 drive
    driveSelectSteps(kCoefficients, 3, 4, kFirstParallelDrive),                                    // g2: overdrive
    driveRaiseSteps(kCoefficients, 171, kFirstParallelDrive),                                      // g3
    driveLowerSteps(kCoefficients, 171, kFirstParallelDrive),                                      // g4
    driveSelectSteps(kCoefficients, 6, 7, kFirstParallelDrive),                                    // g5: distortion
    driveRaiseSteps(kCoefficients, 57, kFirstParallelDrive),                                       // g6
    driveLowerSteps(kCoefficients, 57, kFirstParallelDrive),                                       // g7
    group(),                                                                                       // g8
    group(rampFromTable(at("gain_7", "gain"), 217)),                                               // g9: P17 level 1
    amplifierSteps(kCoefficients, 4, 11, kFirstParallelDrive),                                     // g10: P3 amp 1
    amplifierBalanceSteps(kCoefficients, kFirstParallelDrive),                                     // g11: P4 amp 1
    voicingSteps(kCoefficients, kSecondParallelDrive, "gain_4", "gain_8", kSecondAmount, 13, 19, 20),  // g12: P6
    driveAmountSteps(kSecondAmount, 6, 6),                                                             // g13: P7
    driveSelectSteps(kCoefficients, 15, 16, kSecondParallelDrive),                                     // g14
    driveRaiseSteps(kCoefficients, 171, kSecondParallelDrive),                                         // g15
    driveLowerSteps(kCoefficients, 171, kSecondParallelDrive),                                         // g16
    driveSelectSteps(kCoefficients, 18, 19, kSecondParallelDrive),                                     // g17
    driveRaiseSteps(kCoefficients, 57, kSecondParallelDrive),                                          // g18
    driveLowerSteps(kCoefficients, 57, kSecondParallelDrive),                                          // g19
    group(rampFromTable(at("gain_8", "gain"), 217)),                                                   // g20: P19
    amplifierSteps(kCoefficients, 9, 22, kSecondParallelDrive),                                        // g21: P8 amp 2
    amplifierBalanceSteps(kCoefficients, kSecondParallelDrive),                                        // g22: P9 amp 2
    outputBalanceSteps("gain"),                                                                        // g23: P16
    outputBalanceSteps("gain2"),                                                                       // g24: P18
    levelSteps(kWrapper));                                                                             // g25: P20

constexpr auto kOperands = join(driveAmountOperands(2, 5, 8), driveAmountOperands(14, 17, 8));

constexpr auto kParameters = parameters(
    std::array{NumberedParameter{1, parameter(0, 1, 0, 0)}, NumberedParameter{2, parameter(0, 127, 48, 1)},
               NumberedParameter{3, parameter(0, 3, 1, 10)}, NumberedParameter{4, parameter(0, 1, 1, 11)},
               NumberedParameter{6, parameter(0, 1, 1, 12)}, NumberedParameter{7, parameter(0, 127, 76, 13)},
               NumberedParameter{8, parameter(0, 3, 3, 21)}, NumberedParameter{9, parameter(0, 1, 1, 22)},
               NumberedParameter{16, parameter(0, 127, 0, 23)}, NumberedParameter{17, parameter(0, 127, 96, 9)},
               NumberedParameter{18, parameter(0, 127, 127, 24)}, NumberedParameter{19, parameter(0, 127, 84, 20)},
               NumberedParameter{20, parameter(0, 127, 127, 25)}});

}  // namespace

constexpr InsertionTypeDescriptor descriptor = describe(0x11, 0x03, "OD1 / OD2", kCoefficients, {}, kParameters,
                                                        kSteps.steps, kSteps.groups, kOperands, -1, &Program::create);

}  // namespace gs88::insertion_types::type_1103_OD1_OD2
