/*
 * Runs the left and right inputs through two independent drive chains, scales each result and
 * mixes both into both outputs. The left input waits one call in leftIn_ and the right output
 * waits one call in rightOut_, so each side's straight path is equally late. The rest builds the
 * tables that let parameters change the coefficients: each drive contributes its own run of step
 * groups, followed by the output balance and level, and kParameters refers to them by number.
 */
#include "synth/gs88/insertion_types/type_1103_od1_od2.hpp"

#include "synth/gs88/insertion_types/drive_section.hpp"
#include "synth/gs88/insertion_types/drive_steps.hpp"

namespace gs88::insertion_types::type_1103_OD1_OD2 {
namespace {

using namespace gs88::descriptor;

// The entries made from these names must be found again when kSecondDrive looks up
// kSecondParallelDrive in the same block, so the two sets of names have to agree.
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

class Program final : public DirectRunProgram<Program> {
public:
    static std::unique_ptr<InsertionProgram> create() { return std::make_unique<Program>(); }

    void process(int32_t out[2], const CoefficientBlock& b, DelayMemory&, uint64_t packedInput) override {
        const Signal24 r = wrapperInput(b, kWrapper.right, rightInput(packedInput));
        const Signal24 nextLeft = wrapperInput(b, kWrapper.left, leftInput(packedInput));
        // The drive index is a template argument, so both sections run the same code with their
        // positions fixed at compile time. leftIn_ is the previous call's sample.
        const Signal24 m1 = first_.run<kFirstDrive>(b, sat(q5(b, at("gain_1", "gain"), leftIn_)));
        const Signal24 o1 = sat(q7(b, at("gain_7", "gain"), m1));
        const Signal24 m2 = second_.run<kSecondDrive>(b, sat(q5(b, at("gain_4", "gain"), r)));
        const Signal24 o2 = sat(q7(b, at("gain_8", "gain"), m2));
        const Signal24 left = sat(q7(b, at("mix_3", "gain"), o1) + q7(b, at("mix_3", "gain2"), o2));
        out[0] = wrapperOutput(b, kWrapper.left, left);
        // Sent before rightOut_ is replaced, so this is the mix of the previous call. A left
        // sample waits at the input and a right one here, and both leave on their own side one
        // call after arriving.
        out[1] = wrapperOutput(b, kWrapper.right, rightOut_);
        rightOut_ = sat(q7(b, at("mix_4", "gain"), o1) + q7(b, at("mix_4", "gain2"), o2));
        leftIn_ = nextLeft;
    }

    // The drives never touch the delay memory, so words an earlier type left there do not keep them busy.
    bool isIdle(const DelayMemory&, uint64_t packedInput) const override {
        // Zero input is not enough: leftIn_ may hold a sample not yet driven and rightOut_ one not
        // yet sent, and the drives may still be ringing. The OR is zero only when both fields are.
        return packedInput == 0 && (leftIn_ | rightOut_) == 0 && first_.isSilent() && second_.isSilent();
    }

    void processSilence(int32_t out[2], const CoefficientBlock& b, DelayMemory&) override {
        // Neither the drives nor the held samples advance here, which fits the idle state, where
        // they are already silent.
        writeIdleOutputs(out, b, kWrapper);
    }

    // Assigning a fresh object clears the held samples and both drives together, and covers any
    // field added later with an initialiser.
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
    // Same scheme as in Cho / Flanger: P16 moves the first drive between the outputs and P18 the
    // second.
    return group(rampFromTable(coefficientIndex(kCoefficients, "mix_3", member), 188),
                 rampFromTable(coefficientIndex(kCoefficients, "mix_4", member), 189));
}

constexpr ParallelDrivePlace kFirst = {kFirstParallelDrive, "gain_1", "gain_7", kFirstAmount, 0, 1, 17, 4, 0};
// The 12 is the number of this drive's first step group, right after g0 to g11 of the first drive,
// and must follow any change in how many groups that drive has.
constexpr ParallelDrivePlace kSecond = {kSecondParallelDrive, "gain_4", "gain_8", kSecondAmount, 12, 6, 19, 9, 6};

// Positions give the group numbers that kParameters uses. The second drive fills g12 to g22,
// eleven groups against the first drive's twelve, so the shared groups start at 23.
constexpr auto kSteps = stepProgramOf(parallelDriveGroups(kCoefficients, kFirst),         // g0 to g11: P1 to P4, P17
                                      secondParallelDriveGroups(kCoefficients, kSecond),  // g12 to g22: P6 to P9, P19
                                      std::tuple{outputBalanceSteps("gain"),              // g23: P16
                                                 outputBalanceSteps("gain2"),             // g24: P18
                                                 levelSteps(kWrapper)});                  // g25: P20

constexpr auto kOperands = join(parallelDriveOperands(kFirst), secondParallelDriveOperands(kSecond, 8));

// P1 defaults to 0 and P6 to 1, which must stay in step with the overdrive and distortion
// characters that kCoefficients starts with.
constexpr auto kParameters = parameters(
    std::array{NumberedParameter{1, parameter(0, 1, 0, 0)}, NumberedParameter{2, parameter(0, 127, 48, 1)},
               NumberedParameter{3, parameter(0, 3, 1, 10)}, NumberedParameter{4, parameter(0, 1, 1, 11)},
               NumberedParameter{6, parameter(0, 1, 1, 12)}, NumberedParameter{7, parameter(0, 127, 76, 13)},
               NumberedParameter{8, parameter(0, 3, 3, 21)}, NumberedParameter{9, parameter(0, 1, 1, 22)},
               NumberedParameter{16, parameter(0, 127, 0, 23)}, NumberedParameter{17, parameter(0, 127, 96, 9)},
               NumberedParameter{18, parameter(0, 127, 127, 24)}, NumberedParameter{19, parameter(0, 127, 84, 20)},
               NumberedParameter{20, parameter(0, 127, 127, 25)}});

}  // namespace

// The empty braces stand where a type with delay lines passes its offsets; process() ignores the
// delay memory, so there are none.
constexpr InsertionTypeDescriptor descriptor = describe(0x11, 0x03, "OD1 / OD2", kCoefficients, {}, kParameters,
                                                        kSteps.steps, kSteps.groups, kOperands, -1, &Program::create);

}  // namespace gs88::insertion_types::type_1103_OD1_OD2
