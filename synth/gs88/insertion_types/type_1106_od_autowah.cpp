/*
 * Each call sends the left input through a guitar drive and the right input through an auto wah,
 * then mixes both for each output. The left input is held for one call before the drive and the
 * right output for one call after the mix. Step groups ramp the coefficients, and a change of the
 * wah's mode also runs the resonance and level groups again, because those settings depend on it
 * or are disturbed by it.
 */
#include "synth/gs88/insertion_types/type_1106_od_autowah.hpp"

#include "synth/gs88/insertion_types/auto_wah_entries.hpp"
#include "synth/gs88/insertion_types/auto_wah_section.hpp"
#include "synth/gs88/insertion_types/drive_section.hpp"
#include "synth/gs88/insertion_types/drive_steps.hpp"

namespace gs88::insertion_types::type_1106_OD_AutoWah {
namespace {

using namespace gs88::descriptor;

// The macro takes the LFO's name first, whereas kWahNames lists it sixth, after rectifier_1 and
// envelope_1, which the macro is not given. A renamed instance has to be changed in both lists.
constexpr auto kCoefficients = withWrapper(
    join(namedDriveEntries(kFirstParallelDriveNames, kOverdriveCharacter, 14, 32),
         std::array{coef("gain_4.gain", 32),
                    GS88_AUTO_WAH_ENTRIES("lfo_1", "iir1_6", "iir1_7", "gainChain_2", "piecewise_2", "piecewise_3",
                                          "iir1_8", "gain_5", "offset_3", "offset_4", "gain_6", "svf2_3", "mix_2"),
                    coef("gainChain_3.gain", 127), coef("gain_7.gain", 127), coef("gainChain_3.gain2", 127),
                    coef("mix_3.gain", 127), coef("mix_3.gain2", 0), coef("mix_4.gain", 0), coef("mix_4.gain2", 127)}));

consteval int16_t at(const char* instance, const char* member) {
    return coefficientIndex(kCoefficients, instance, member);
}

// The order of these fifteen names is fixed by AutoWahNames; a swap would compile and point the
// wah at the wrong coefficients.
constexpr AutoWahNames kWahNames = {"iir1_6",   "iir1_7",      "gainChain_2", "rectifier_1", "envelope_1",
                                    "lfo_1",    "piecewise_2", "piecewise_3", "iir1_8",      "gain_5",
                                    "offset_3", "offset_4",    "gain_6",      "svf2_3",      "mix_2"};

constexpr WrapperIndex kWrapper = wrapperIndex(kCoefficients);
constexpr DriveSectionIndex kDrive = driveSectionIndex(kCoefficients, kFirstParallelDrive);
constexpr AutoWahIndex kWah = autoWahIndex(kCoefficients, kWahNames);

class Program final : public DirectRunProgram<Program> {
public:
    static std::unique_ptr<InsertionProgram> create() { return std::make_unique<Program>(); }

    void process(int32_t out[2], const CoefficientBlock& b, DelayMemory&, uint64_t packedInput) override {
        const Signal24 r = wrapperInput(b, kWrapper.right, rightInput(packedInput));
        const Signal24 nextLeft = wrapperInput(b, kWrapper.left, leftInput(packedInput));
        const Signal24 m = drive_.run<kDrive>(b, sat(q5(b, at("gain_1", "gain"), leftIn_)));
        const Signal24 od = sat(q7(b, at("gain_7", "gain"), m));
        const Signal24 w = wah_.run<kWah>(b, sat(q5(b, at("gain_4", "gain"), r)));
        // The first gain starts at 127 where gain_4 starts at 32 in the same scale, so it lifts
        // the wah about four times as much. The result is saturated before gain2, the P19 level,
        // so turning the level down does not undo any clipping.
        const Signal24 wah = sat(q7(b, at("gainChain_3", "gain2"), sat(q5(b, at("gainChain_3", "gain"), w))));
        const Signal24 left = sat(q7(b, at("mix_3", "gain"), od) + q7(b, at("mix_3", "gain2"), wah));
        out[0] = wrapperOutput(b, kWrapper.left, left);
        // Sends the mix of the previous call; the new one is stored only afterwards.
        out[1] = wrapperOutput(b, kWrapper.right, rightOut_);
        rightOut_ = sat(q7(b, at("mix_4", "gain"), od) + q7(b, at("mix_4", "gain2"), wah));
        leftIn_ = nextLeft;
    }

    // Neither effect uses the delay memory, so words an earlier type left there do not keep the type busy.
    bool isIdle(const DelayMemory&, uint64_t packedInput) const override {
        // The two kept samples are part of the test, or the last left input and the last right
        // output would be dropped when the input goes to zero.
        return packedInput == 0 && (leftIn_ | rightOut_) == 0 && drive_.isSilent() && wah_.isSilent();
    }

    void processSilence(int32_t out[2], const CoefficientBlock& b, DelayMemory&) override {
        // Keeps the wah's own movement going while no audio is processed.
        wah_.advance<kWah>(b);
        writeIdleOutputs(out, b, kWrapper);
    }

    void reset() override {
        leftIn_ = 0;
        rightOut_ = 0;
        drive_ = DriveSection{};
        wah_.reset();
    }

private:
    int32_t leftIn_ = 0;
    int32_t rightOut_ = 0;  // the right output of the next call
    DriveSection drive_;
    AutoWahSection wah_;
};

constexpr ParallelDrivePlace kDrivePlace = {kFirstParallelDrive, "gain_1", "gain_7", 34, 0, 1, 17, 4, 0};

// The member picks the effect, gain for the drive and gain2 for the wah, and both mixers use it
// alike. P16 at its default of 0 goes with the starting 127 on the left and 0 on the right.
constexpr auto outputBalanceSteps(const char* member) {
    return group(rampFromTable(coefficientIndex(kCoefficients, "mix_3", member), 188),
                 rampFromTable(coefficientIndex(kCoefficients, "mix_4", member), 189));
}

// The mode group is joined from two parts whose order matters: the wah's own steps, which are
// given the level gain, run first, then P9 is loaded into group 13 and P19 into 16 to set
// resonance and level again. With the defaults that means 62 and 127. Group 13 looks at P6, so the
// resonance has to be redone whenever the mode changes.
constexpr auto kSteps =
    stepProgramOf(parallelDriveGroups(kCoefficients, kDrivePlace),  // g0 to g11: P1 to P4, P17
                  std::tuple{join(wahModeSteps(kCoefficients, kWahNames, at("gainChain_3", "gain2")),
                                  group(loadAndCall(P(9), 13), loadAndCall(P(19), 16))),  // g12: P6 mode
                             group(switchOver(P(6), V, 6, 6))},                           // g13: P9 resonance
                  wahResonanceGroups(kCoefficients, kWahNames),                           // g14, g15
                  std::tuple{group(rampFromTable(at("gainChain_3", "gain2"), 217)),       // g16: P19 level
                             wahSensitivitySteps(kCoefficients, kWahNames),               // g17: P7 sensitivity
                             wahManualSteps(kCoefficients, kWahNames)},                   // g18: P8 manual
                  wahLfoAndPolarityGroups(kCoefficients, kWahNames),                      // g19 to g21: P10 to P12
                  std::tuple{outputBalanceSteps("gain"),                                  // g22: P16
                             outputBalanceSteps("gain2"),                                 // g23: P18
                             levelSteps(kWrapper)});                                      // g24: P20

// 14 and 15 are the positions of the two resonance groups in kSteps and must move with them. The
// wah's operands have to stay behind the drive's.
constexpr auto kOperands = join(parallelDriveOperands(kDrivePlace), driveAmountOperands(14, 15, 8));

// The fourth number is the step group, and it does not rise with the parameter number here: P7
// runs group 17, while P9 runs 13 and P19 runs 16. Check it against kSteps whenever a group is
// moved.
constexpr auto kParameters = parameters(
    std::array{NumberedParameter{1, parameter(0, 1, 0, 0)}, NumberedParameter{2, parameter(0, 127, 48, 1)},
               NumberedParameter{3, parameter(0, 3, 1, 10)}, NumberedParameter{4, parameter(0, 1, 1, 11)},
               NumberedParameter{6, parameter(0, 1, 1, 12)}, NumberedParameter{7, parameter(0, 127, 0, 17)},
               NumberedParameter{8, parameter(0, 127, 68, 18)}, NumberedParameter{9, parameter(0, 127, 62, 13)},
               NumberedParameter{10, parameter(0, 127, 40, 19)}, NumberedParameter{11, parameter(0, 127, 72, 20)},
               NumberedParameter{12, parameter(0, 1, 1, 21)}, NumberedParameter{16, parameter(0, 127, 0, 22)},
               NumberedParameter{17, parameter(0, 127, 96, 9)}, NumberedParameter{18, parameter(0, 127, 127, 23)},
               NumberedParameter{19, parameter(0, 127, 127, 16)}, NumberedParameter{20, parameter(0, 127, 127, 24)}});

}  // namespace

// No delay offsets and no init group, hence the empty braces and the -1. The earlier extern
// declaration in the header is what makes this constant visible to other sources.
constexpr InsertionTypeDescriptor descriptor = describe(0x11, 0x06, "OD / AutoWah", kCoefficients, {}, kParameters,
                                                        kSteps.steps, kSteps.groups, kOperands, -1, &Program::create);

}  // namespace gs88::insertion_types::type_1106_OD_AutoWah
