/*
 * Each call handles one stereo sample: the right input feeds a rotary speaker, the left one goes
 * through a guitar drive, and both results are mixed into each output. The left input and the
 * right output are each held for one call, so these two samples are state beside the two sections
 * and the delay memory. Coefficient names become indexes at compile time. Parameters run step
 * groups that ramp those coefficients, and groups and parameters refer to groups by position, so
 * the coefficient, step and parameter tables have to change together.
 */
#include "synth/gs88/insertion_types/type_1104_od_rotary.hpp"

#include "synth/gs88/insertion_types/drive_section.hpp"
#include "synth/gs88/insertion_types/drive_steps.hpp"
#include "synth/gs88/insertion_types/rotary_entries.hpp"
#include "synth/gs88/insertion_types/rotary_section.hpp"

namespace gs88::insertion_types::type_1104_OD_Rotary {
namespace {

using namespace gs88::descriptor;

// The drive's and the rotary's entries interleave; the drive starts as an overdrive.
constexpr auto kCoefficients = withWrapper(std::array{coef("gain_1.gain", 32),
                                                      coef("dcBlocker_1.gain", 32),
                                                      coef("dcBlocker_1.gain2", 127),
                                                      coef("dcBlocker_1.gain2Low", -64),
                                                      coef("dcBlocker_1.unity", 32),
                                                      coef("dcBlocker_1.k", -1),
                                                      coef("dcBlocker_1.kLow", -128),
                                                      coef("gain_2.gain", 32),
                                                      coef("dcBlocker_2.gain", 32),
                                                      coef("dcBlocker_2.gain2", 127),
                                                      coef("dcBlocker_2.gain2Low", -64),
                                                      coef("dcBlocker_2.unity", 32),
                                                      coef("dcBlocker_2.k", -1),
                                                      coef("dcBlocker_2.kLow", -128),
                                                      coef("gain_3.gain", 64),
                                                      GS88_ROTARY_LINE_ENTRIES,
                                                      coef("iir1_2.b0", 124),
                                                      coef("iir1_2.b1", -124),
                                                      coef("iir1_2.a1", 120),
                                                      coef("iir1_3.a1", 123),
                                                      coef("iir1_3.b1", -125),
                                                      coef("iir1_3.b0", 125),
                                                      coef("iir1_4.a1", 79),
                                                      coef("iir1_4.b1", 24),
                                                      coef("iir1_4.b0", 24),
                                                      GS88_ROTARY_HORN_VOICE_ENTRIES("mix_1"),
                                                      coef("gainChain_1.gain", 48),
                                                      coef("gainChain_1.gain2", -128),
                                                      coef("gainChain_1.gain3", -128),
                                                      coef("gainChain_1.gain4", -128),
                                                      coef("gainChain_1.gain5", 64),
                                                      coef("gainChain_1.gain6", 64),
                                                      coef("mix_2.gain", 32),
                                                      coef("mix_2.offset", -32),
                                                      coef("mix_2.gain2", 0),
                                                      coef("interpTap_2.gain2", 32),
                                                      coef("rectifier_1.gain", 87),
                                                      coef("offset_1.offset", 20),
                                                      coef("mix_3.gain", 64),
                                                      coef("mix_3.gain2", 64),
                                                      GS88_ROTARY_ROTOR_ENTRIES,
                                                      coef("gain_4.gain", 32),
                                                      coef("gain_5.gain", 32),
                                                      GS88_ROTARY_LEFT_MIX_ENTRIES("mix_4"),
                                                      GS88_ROTARY_RIGHT_MIX_ENTRIES("mix_5"),
                                                      coef("piecewise_1.gain", 127),
                                                      coef("piecewise_1.offset", -64),
                                                      coef("piecewise_1.value", 0),
                                                      coef("offset_2.gain", 64),
                                                      coef("offset_2.offset", 32),
                                                      coef("offset_3.offset", 64),
                                                      coef("offset_3.gain", -128),
                                                      coef("gain_6.gain", 32),
                                                      coef("iir1_5.a1", 105),
                                                      coef("iir1_5.b1", -25),
                                                      coef("iir1_5.b0", 48),
                                                      coef("biquad_2.b2", 0),
                                                      coef("biquad_2.b1", 0),
                                                      coef("biquad_2.b0", 127),
                                                      coef("biquad_2.a1", 0),
                                                      coef("biquad_2.a2", 0),
                                                      coef("gain_7.gain", 14),
                                                      coef("iir1_6.b1", 0),
                                                      coef("iir1_6.b1Low", 0),
                                                      coef("iir1_6.b0", 71),
                                                      coef("iir1_6.b0Low", 77),
                                                      coef("iir1_6.a1", 0),
                                                      coef("iir1_6.a1Low", 0),
                                                      coef("svf2_1.k", 2),
                                                      coef("svf2_1.kLow", -125),
                                                      coef("svf2_1.unity", 32),
                                                      coef("svf2_1.gain", 32),
                                                      coef("svf2_1.gain2", -128),
                                                      coef("svf2_1.gain3", -128),
                                                      coef("svf2_1.gain4", 127),
                                                      coef("svf2_1.unity2", 32),
                                                      coef("svf2_1.k2", 2),
                                                      coef("svf2_1.k2Low", -125),
                                                      coef("biquad_3.b0", 30),
                                                      coef("biquad_3.b0Low", 104),
                                                      coef("biquad_3.sideGain", 0),
                                                      coef("biquad_3.b1", -60),
                                                      coef("biquad_3.b1Low", -42),
                                                      coef("biquad_3.b2", 115),
                                                      coef("biquad_3.b2Low", -66),
                                                      coef("biquad_3.a1", 59),
                                                      coef("biquad_3.a1Low", 42),
                                                      coef("biquad_3.a2", -110),
                                                      coef("biquad_3.a2Low", -96),
                                                      coef("svf2_2.k", 97),
                                                      coef("svf2_2.kLow", -8),
                                                      coef("svf2_2.unity", 32),
                                                      coef("svf2_2.gain", 36),
                                                      coef("svf2_2.gain2", -128),
                                                      coef("svf2_2.gain3", -128),
                                                      coef("svf2_2.gain4", 127),
                                                      coef("svf2_2.unity2", 32),
                                                      coef("svf2_2.k2", 97),
                                                      coef("svf2_2.k2Low", -8),
                                                      coef("fir_1.gain", 91),
                                                      coef("fir_1.gainLow", 0),
                                                      coef("fir_1.gain2", 0),
                                                      coef("fir_1.gain3", 0),
                                                      coef("fir_1.gain3Low", 0),
                                                      coef("mix_6.gain", 0),
                                                      coef("mix_6.gain2", 32),
                                                      coef("gain_8.gain", 127),
                                                      coef("gain_9.gain", 127),
                                                      coef("mix_7.gain", 127),
                                                      coef("mix_7.gain2", 127),
                                                      coef("gain_10.gain", 127),
                                                      coef("mix_8.gain", 0),
                                                      coef("mix_8.gain2", 127)});

// Being consteval, the lookup by name is finished while compiling, and the per-sample code carries
// no string search. Instance and member must be spelt as in kCoefficients, without the dot that
// joins them there.
consteval int16_t at(const char* instance, const char* member) {
    return coefficientIndex(kCoefficients, instance, member);
}

// The drive's instances sit one number up from the plain drive's where the rotary takes the first.
constexpr DriveNames kDriveNames = {.dc = "dcBlocker_1",
                                    .pre1 = "iir1_2",
                                    .pre2 = "iir1_3",
                                    .pre3 = "iir1_4",
                                    .chain = "gainChain_1",
                                    .piecewise = "piecewise_1",
                                    .offset1 = "offset_2",
                                    .offset2 = "offset_3",
                                    .shapedGain = "gain_6",
                                    .post = "iir1_5",
                                    .tone = "biquad_2",
                                    .postDrive = "gain_7",
                                    .ampFilter = "iir1_6",
                                    .amp = "svf2_1",
                                    .cabinet = "biquad_3",
                                    .comb = "svf2_2",
                                    .fir = "fir_1",
                                    .mix = "mix_6",
                                    .combWithBand = true};
// Filled by position, unlike kDriveNames, so two swapped names would still compile and wire the
// rotary to the wrong coefficients. gain_2, gain_8 and gain_10 are absent because sample applies
// them itself, before and after the section.
constexpr RotaryNames kRotaryNames = {"dcBlocker_2", "gain_3", "mix_1", "mix_3", "gain_4", "gain_5", "mix_4", "mix_5"};

constexpr WrapperIndex kWrapper = wrapperIndex(kCoefficients);
// Passed to run as a template argument, so the drive's indexes are constants inside it.
constexpr DriveSectionIndex kDrive = driveSectionIndex(kCoefficients, kDriveNames);
// The descriptor hands over the same kRotaryDelayOffsets. The two must agree, or the section would
// address other delay words than the type declares.
constexpr RotaryIndex kRotary = rotaryIndex(kCoefficients, kRotaryDelayOffsets, kRotaryNames);

// Keeps only what lasts from one sample to the next; coefficients and delay memory are passed in
// on each call. The class names itself to its base because sample is a template and so cannot be a
// virtual method.
class Program final : public DirectRunProgram<Program> {
public:
    // The descriptor stores this function's address; the caller owns the program it returns.
    static std::unique_ptr<InsertionProgram> create() { return std::make_unique<Program>(); }

    void process(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory, uint64_t packedInput) override {
        sample<SingleSample>(out, b, memory, packedInput);
    }

    // Context goes on to the rotary's feed alone. The order follows the data: the voices need a2,
    // and a2 needs the clipped drive, so the drive has to run before voices is called.
    template <class Context>
    [[gnu::always_inline]] void sample(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory,
                                       uint64_t packedInput) {
        // The right input is used at once, but the left one waits in nextLeft until the end,
        // because leftIn_ still has to give the drive the previous sample. Assigning leftIn_ here
        // would lose that one-sample delay.
        const Signal24 r = wrapperInput(b, kWrapper.right, rightInput(packedInput));
        const Signal24 nextLeft = wrapperInput(b, kWrapper.left, leftInput(packedInput));
        rotary_.feed<kRotary, Context>(b, memory, sat(q5(b, at("gain_2", "gain"), r)));
        // This call also sets what drive_.clipped() returns below, so moving it after w would mix
        // in the clipped value of the sample before.
        const Signal24 m = drive_.run<kDrive>(b, sat(q5(b, at("gain_1", "gain"), leftIn_)));
        const Signal24 od = sat(q7(b, at("gain_9", "gain"), m));
        // The second horn voice's amplitude: the horn's phase turned by mix_2, plus the clipped drive by its gain2.
        const Signal24 w =
            wrap24(q5(b, at("mix_2", "gain"), rotary_.hornPhase()) + RotarySection::offsetOf(b, at("mix_2", "offset")) +
                   q7(b, at("mix_2", "gain2"), drive_.clipped()));
        // The magnitude folds the turned phase into a rise and a fall, and the offset then shifts
        // the result. The phase sum above is wrapped and not saturated, since a phase pushed past
        // one end has to come in again at the other. With mix_2.gain2 at its starting 0 the
        // clipped drive adds nothing and the amplitude follows the horn alone. P14 ramps this gain
        // and offset in the same group as lfo_1's gain6 and offset4.
        const Signal24 a2 =
            sat(mag7(b, at("rectifier_1", "gain"), w) + RotarySection::offsetOf(b, at("offset_1", "offset")));
        const RotaryMix rot = rotary_.voices<kRotary>(b, memory, a2);
        // gain_8 and gain_10 act on the finished rotary pair, so group 16 can silence the rotary
        // by ramping both to 0 while the drive goes on sounding.
        const Signal24 rotL = sat(q7(b, at("gain_8", "gain"), rot.left));
        const Signal24 rotR = sat(q7(b, at("gain_10", "gain"), rot.right));
        // The two mixers take their inputs in opposite order: mix_7.gain is the rotary and gain2
        // the drive, while mix_8.gain is the drive and gain2 the rotary. Groups 26 and 27 cross
        // the members to match, so a swap made here alone would let P16 balance the wrong effect.
        out[0] =
            wrapperOutput(b, kWrapper.left, sat(q7(b, at("mix_7", "gain"), rotL) + q7(b, at("mix_7", "gain2"), od)));
        // Sends the value kept by the previous call, so it must come before the assignment below.
        // A left sample that arrives in call n enters the drive in n+1 and can reach out[0] in n+1
        // and out[1] in n+2. A right sample can reach out[0] from call n and out[1] from n+1.
        out[1] = wrapperOutput(b, kWrapper.right, rightOut_);
        // Saturated now, but scaled by the wrapper only in the next call, with the coefficients
        // that hold then.
        rightOut_ = sat(q7(b, at("mix_8", "gain"), od) + q7(b, at("mix_8", "gain2"), rotR));
        leftIn_ = nextLeft;
    }

    // The OR of the two kept samples is zero only if both are. The delay memory is tested as well
    // because sound can still be travelling through the rotary's lines after the input has gone to
    // zero, and its tail would otherwise be cut off.
    bool isIdle(const DelayMemory& memory, uint64_t packedInput) const override {
        return packedInput == 0 && (leftIn_ | rightOut_) == 0 && drive_.isSilent() && rotary_.isSilent() &&
               memory.nonZeroCount == 0;
    }

    void processSilence(int32_t out[2], const CoefficientBlock& b, DelayMemory&) override {
        // The rotors go on turning through a silence, so the next sound meets them where they
        // would have been and not where they stopped.
        rotary_.turnBoth<kRotary>(b);
        writeIdleOutputs(out, b, kWrapper);
    }

    // Clears the samples held between calls along with both sections. The delay memory is not
    // handed in, so its words stay as they are and still count in isIdle.
    void reset() override {
        leftIn_ = 0;
        rightOut_ = 0;
        drive_ = DriveSection{};
        rotary_.reset();
    }

private:
    // The left input of the previous call, already scaled by the wrapper and waiting for the
    // drive.
    int32_t leftIn_ = 0;
    int32_t rightOut_ = 0;  // the right output of the next call
    DriveSection drive_;
    RotarySection rotary_;
};

// gain_1 and gain_9 are the gains that sample puts before and after the drive. The names here must
// stay the same as the ones used there.
constexpr ParallelDrivePlace kDrivePlace = {kDriveNames, "gain_1", "gain_9", 34, 0, 1, 17, 4, 0};

// The rotary's output levels muted while a line's input level moves, then restored from P19.
constexpr auto lineLevelSteps(const char* line) {
    // The mute comes first and the restore last, so that the level moves while the rotary is being
    // held down. For P9, group 15 ramps gain_8 and gain_10 to 0, moves delayWrite_2.gain, then
    // loads P19, 127 by default, and runs group 17. P19 has to be read again because the mute has
    // overwritten both gains. 16 and 17 are positions in kSteps.
    return group(call(16), rampFromTable(coefficientIndex(kCoefficients, line, "gain"), 217), loadAndCall(P(19), 17));
}

// The order is the numbering: calls between groups and the fourth number of each parameter name a
// group by its position, so adding or removing one shifts the references behind it. P15 shows the
// path: group 23 stores the switch and calls 24 or 25, and 24 then loads P6 into group 12 and P10
// into 18, the groups those two parameters run themselves. Group 21 does the work of
// lineLevelSteps for the horn's line but waits three times two ticks, six in all, before the
// restore.
constexpr auto kSteps = stepProgramOf(
    parallelDriveGroups(kCoefficients, kDrivePlace),                                      // g0 to g11: P1 to P4, P17
    std::tuple{rotarySpeedSteps(kCoefficients, "lfo_2", false),                           // g12: P6 rotor slow
               rotarySpeedSteps(kCoefficients, "lfo_2", true),                            // g13: P7 rotor fast
               rotaryAccelerationSteps(kCoefficients, "lfo_2"),                           // g14: P8
               lineLevelSteps("delayWrite_2"),                                            // g15: P9 rotor level
               group(rampTo(at("gain_8", "gain"), 0), rampTo(at("gain_10", "gain"), 0)),  // g16
               group(rampFromTable(at("gain_8", "gain"), 217),
                     rampFromTable(at("gain_10", "gain"), 217)),  // g17: P19 rotary level
               rotarySpeedSteps(kCoefficients, "lfo_1", false),   // g18: P10 horn slow
               rotarySpeedSteps(kCoefficients, "lfo_1", true),    // g19: P11 horn fast
               rotaryAccelerationSteps(kCoefficients, "lfo_1"),   // g20: P12
               group(call(16), rampFromTable(at("delayWrite_1", "gain"), 217), waitTicks(2), waitTicks(2), waitTicks(2),
                     loadAndCall(P(19), 17)),  // g21: P13 horn level
               group(rampFromTable(at("lfo_1", "gain6"), 217), rampFromTable(at("rectifier_1", "gain"), 217),
                     rampFromTable(at("lfo_1", "offset4"), 187),
                     rampFromTable(at("offset_1", "offset"), 187)),    // g22: P14 horn amplitude
               group(storeAndCallByHalf(kRotarySpeedSwitch, 24, 25)),  // g23: P15 speed switch
               group(loadAndCall(P(6), 12), loadAndCall(P(10), 18)),   // g24: slow
               group(loadAndCall(P(7), 13), loadAndCall(P(11), 19)),   // g25: fast
               group(rampFromTable(at("mix_7", "gain2"), 188), rampFromTable(at("mix_8", "gain"), 189)),  // g26: P16
               group(rampFromTable(at("mix_7", "gain"), 188), rampFromTable(at("mix_8", "gain2"), 189)),  // g27: P18
               levelSteps(kWrapper),                                                                      // g28: P20
               group(set16(pairIndex(kCoefficients, "lfo_2", "gain2"), 32767),
                     set16(pairIndex(kCoefficients, "lfo_1", "gain2"), 32767), waitTicks(2))});  // g29: init

// Built from the same kDrivePlace as groups 0 to 11, so the drive's steps and operands cannot
// drift apart. The rotary adds no operands.
constexpr auto kOperands = parallelDriveOperands(kDrivePlace);

// The accelerations are skipped at load: the init group sets both to their fastest, so the type starts at speed.
constexpr auto kParameters = parameters(
    std::array{NumberedParameter{1, parameter(0, 1, 0, 0)}, NumberedParameter{2, parameter(0, 127, 48, 1)},
               NumberedParameter{3, parameter(0, 3, 1, 10)}, NumberedParameter{4, parameter(0, 1, 1, 11)},
               NumberedParameter{6, parameter(0, 127, 6, 12)}, NumberedParameter{7, parameter(0, 127, 113, 13)},
               NumberedParameter{8, parameter(0, 127, 24, 14, 1)}, NumberedParameter{9, parameter(0, 127, 127, 15)},
               NumberedParameter{10, parameter(0, 127, 17, 18)}, NumberedParameter{11, parameter(0, 127, 120, 19)},
               NumberedParameter{12, parameter(0, 127, 88, 20, 1)}, NumberedParameter{13, parameter(0, 127, 64, 21)},
               NumberedParameter{14, parameter(0, 127, 96, 22)}, NumberedParameter{15, parameter(0, 127, 0, 23)},
               NumberedParameter{16, parameter(0, 127, 0, 26)}, NumberedParameter{17, parameter(0, 127, 96, 9)},
               NumberedParameter{18, parameter(0, 127, 127, 27)}, NumberedParameter{19, parameter(0, 127, 127, 17)},
               NumberedParameter{20, parameter(0, 127, 127, 28)}});

}  // namespace

// The header's extern declaration comes first and gives this constexpr definition external
// linkage; without that include it would be local to this source and the linker could not find it.
// 29 is the position of the init group in kSteps and has to follow it when groups are added or
// removed.
constexpr InsertionTypeDescriptor descriptor =
    describe(0x11, 0x04, "OD / Rotary", kCoefficients, kRotaryDelayOffsets, kParameters, kSteps.steps, kSteps.groups,
             kOperands, 29, &Program::create);

}  // namespace gs88::insertion_types::type_1104_OD_Rotary
