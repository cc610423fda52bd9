/*
 * Each call runs the left input through a guitar drive and the right input through a phaser, then
 * mixes the two for each output. The drive works on the left sample of the previous call, and the
 * right output leaves one call after it is mixed. Both sections keep their state in the program
 * object, so no delay memory is used. Parameters reach the coefficients through step groups found
 * by position.
 */
#include "synth/gs88/insertion_types/type_1105_od_phaser.hpp"

#include "synth/gs88/insertion_types/drive_section.hpp"
#include "synth/gs88/insertion_types/drive_steps.hpp"
#include "synth/gs88/insertion_types/phaser_section.hpp"
#include "synth/gs88/insertion_types/standard_entries.hpp"

namespace gs88::insertion_types::type_1105_OD_Phaser {
namespace {

using namespace gs88::descriptor;

// The drive's entries come first and start with the overdrive character, in line with P1's default
// of 0. The last four gains send the drive to the left output alone and the phaser to the right
// alone, as 127 and 0 in mix_4 and 0 and 127 in mix_5.
constexpr auto kCoefficients =
    withWrapper(join(namedDriveEntries(kFirstParallelDriveNames, kOverdriveCharacter, 14, 32),
                     std::array{coef("gain_4.gain", 32),        coef("mix_2.gain", 16),
                                coef("mix_2.gain2", 16),        GS88_DC_BLOCKER_ENTRIES("dcBlocker_2"),
                                coef("lfo_1.unity", 32),        coef("lfo_1.rate", 0),
                                coef("lfo_1.rateLow", 80),      coef("lfo_1.gain", -128),
                                coef("lfo_1.gain2", 41),        coef("lfo_1.gain2Low", 127),
                                coef("lfo_1.gain3", 79),        coef("lfo_1.offset", 33),
                                coef("lfo_1.offsetLow", -6),    coef("lfo_1.gain4", 115),
                                coef("lfo_1.gain4Low", 51),     coef("lfo_1.gain5", 64),
                                coef("gain_5.gain", 32),        coef("allpass2Mod_1.gain", 32),
                                coef("allpass2Mod_2.gain", 32), coef("allpass2Mod_3.gain", 32),
                                coef("allpass2Mod_4.gain", 32), coef("gain_6.gain", 64),
                                coef("mix_3.gain", 32),         coef("mix_3.gain2", 127),
                                coef("gain_7.gain", 127),       coef("gain_8.gain", 127),
                                coef("mix_4.gain", 127),        coef("mix_4.gain2", 0),
                                coef("mix_5.gain", 0),          coef("mix_5.gain2", 127)}));

consteval int16_t at(const char* instance, const char* member) {
    return coefficientIndex(kCoefficients, instance, member);
}

// Filled by position, with the four allpass stages in a nested list. process never reads gain_8,
// the phaser's level, itself; the phaser gets it through this list.
constexpr PhaserNames kPhaserNames = {
    "mix_2",  "dcBlocker_2", "lfo_1", "gain_5", {"allpass2Mod_1", "allpass2Mod_2", "allpass2Mod_3", "allpass2Mod_4"},
    "gain_6", "mix_3",       "gain_8"};

constexpr WrapperIndex kWrapper = wrapperIndex(kCoefficients);
// kFirstParallelDrive must name the same instances as the kFirstParallelDriveNames used for the
// entries above.
constexpr DriveSectionIndex kDrive = driveSectionIndex(kCoefficients, kFirstParallelDrive);
constexpr PhaserIndex kPhaser = phaserIndex(kCoefficients, kPhaserNames);

class Program final : public DirectRunProgram<Program> {
public:
    static std::unique_ptr<InsertionProgram> create() { return std::make_unique<Program>(); }

    void process(int32_t out[2], const CoefficientBlock& b, DelayMemory&, uint64_t packedInput) override {
        const Signal24 r = wrapperInput(b, kWrapper.right, rightInput(packedInput));
        const Signal24 nextLeft = wrapperInput(b, kWrapper.left, leftInput(packedInput));
        // Uses the left sample of the previous call, since leftIn_ is renewed only at the end.
        const Signal24 m = drive_.run<kDrive>(b, sat(q5(b, at("gain_1", "gain"), leftIn_)));
        const Signal24 od = sat(q7(b, at("gain_7", "gain"), m));
        const Signal24 ph = phaser_.run<kPhaser>(b, sat(q5(b, at("gain_4", "gain"), r)));
        const Signal24 left = sat(q7(b, at("mix_4", "gain"), od) + q7(b, at("mix_4", "gain2"), ph));
        out[0] = wrapperOutput(b, kWrapper.left, left);
        // Must come before rightOut_ is assigned again, or the one-call delay of the right output
        // would be lost.
        out[1] = wrapperOutput(b, kWrapper.right, rightOut_);
        rightOut_ = sat(q7(b, at("mix_5", "gain"), od) + q7(b, at("mix_5", "gain2"), ph));
        leftIn_ = nextLeft;
    }

    // Neither effect uses the delay memory, so words an earlier type left there do not keep the type busy.
    bool isIdle(const DelayMemory&, uint64_t packedInput) const override {
        return packedInput == 0 && (leftIn_ | rightOut_) == 0 && drive_.isSilent() && phaser_.isSilent();
    }

    void processSilence(int32_t out[2], const CoefficientBlock& b, DelayMemory&) override {
        // Moves the phaser on although no audio passes, so its sweep does not stand still during a
        // silence.
        phaser_.advance<kPhaser>(b);
        writeIdleOutputs(out, b, kWrapper);
    }

    void reset() override {
        leftIn_ = 0;
        rightOut_ = 0;
        drive_ = DriveSection{};
        phaser_.reset();
    }

private:
    int32_t leftIn_ = 0;
    int32_t rightOut_ = 0;  // the right output of the next call
    DriveSection drive_;
    PhaserSection phaser_;
};

constexpr ParallelDrivePlace kDrivePlace = {kFirstParallelDrive, "gain_1", "gain_7", 34, 0, 1, 17, 4, 0};

// In both mixers gain is the drive and gain2 the phaser, so one member name is enough to move an
// effect on both sides. The left mixer reads table 188 and the right one table 189 with the same
// parameter value.
constexpr auto outputBalanceSteps(const char* member) {
    return group(rampFromTable(coefficientIndex(kCoefficients, "mix_4", member), 188),
                 rampFromTable(coefficientIndex(kCoefficients, "mix_5", member), 189));
}

// A group's position is its number, and the parameters below refer to it. The drive's groups fill
// 0 to 11, so the phaser's five begin at 12.
constexpr auto kSteps = stepProgramOf(parallelDriveGroups(kCoefficients, kDrivePlace),  // g0 to g11: P1 to P4, P17
                                      phaserSteps(kCoefficients, kPhaserNames),         // g12 to g16: P6 to P10
                                      std::tuple{outputBalanceSteps("gain"),            // g17: P16
                                                 outputBalanceSteps("gain2"),           // g18: P18
                                                 group(rampFromTable(at("gain_8", "gain"), 217)),  // g19: P19
                                                 levelSteps(kWrapper)});                           // g20: P20

constexpr auto kOperands = parallelDriveOperands(kDrivePlace);

// Each entry gives the lowest value, the highest, the default and the step group: P16 runs from 0
// to 127, starts at 0 and calls group 17. The numbers skip 5 and 11 to 15, which is why each entry
// carries its own.
constexpr auto kParameters = parameters(
    std::array{NumberedParameter{1, parameter(0, 1, 0, 0)}, NumberedParameter{2, parameter(0, 127, 48, 1)},
               NumberedParameter{3, parameter(0, 3, 1, 10)}, NumberedParameter{4, parameter(0, 1, 1, 11)},
               NumberedParameter{6, parameter(0, 127, 36, 12)}, NumberedParameter{7, parameter(0, 127, 16, 13)},
               NumberedParameter{8, parameter(0, 127, 64, 14)}, NumberedParameter{9, parameter(0, 127, 16, 15)},
               NumberedParameter{10, parameter(0, 127, 127, 16)}, NumberedParameter{16, parameter(0, 127, 0, 17)},
               NumberedParameter{17, parameter(0, 127, 96, 9)}, NumberedParameter{18, parameter(0, 127, 127, 18)},
               NumberedParameter{19, parameter(0, 127, 127, 19)}, NumberedParameter{20, parameter(0, 127, 127, 20)}});

}  // namespace

// The empty braces say that there are no delay offsets, and -1 stands where a type with an init
// group gives that group's position.
constexpr InsertionTypeDescriptor descriptor = describe(0x11, 0x05, "OD / Phaser", kCoefficients, {}, kParameters,
                                                        kSteps.steps, kSteps.groups, kOperands, -1, &Program::create);

}  // namespace gs88::insertion_types::type_1105_OD_Phaser
