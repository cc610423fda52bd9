/*
 * Runs two effects side by side on each stereo sample and blends them separately for each output:
 * the right input drives the rotary, the left input the phaser. Compile-time tables name the
 * coefficients, and the indices found from them tell Program::sample where to read in the
 * coefficient block. The step program near the end addresses the same entries when a parameter
 * changes, so the table, the name lists and the steps have to agree. One held left input and one
 * held right output carry over from call to call, and sample, isIdle and reset all depend on them.
 */
#include "synth/gs88/insertion_types/type_1107_ph_rotary.hpp"

#include "synth/gs88/insertion_types/drive_steps.hpp"
#include "synth/gs88/insertion_types/phaser_section.hpp"
#include "synth/gs88/insertion_types/rotary_entries.hpp"
#include "synth/gs88/insertion_types/rotary_section.hpp"

namespace gs88::insertion_types::type_1107_PH_Rotary {
namespace {

using namespace gs88::descriptor;

// The code below finds these entries by name, so an instance renamed here must also be renamed in
// kRotaryNames, kPhaserNames, the at calls and the steps. The numbers are starting values, some of
// which the steps ramp. A gain applied with q5 is worth its value over 32, one applied with q7 its
// value over 128: gainChain_1 starts with 32 / 32 = 1, followed by 127 / 128, about 0.99.
constexpr auto kCoefficients = withWrapper(std::array{coef("gainChain_1.gain", 32),
                                                      coef("gainChain_1.gain2", 127),
                                                      coef("dcBlocker_1.gain", 32),
                                                      coef("dcBlocker_1.gain2", 127),
                                                      coef("dcBlocker_1.gain2Low", -64),
                                                      coef("dcBlocker_1.unity", 32),
                                                      coef("dcBlocker_1.k", -1),
                                                      coef("dcBlocker_1.kLow", -128),
                                                      coef("gain_1.gain", 64),
                                                      GS88_ROTARY_LINE_ENTRIES,
                                                      GS88_ROTARY_HORN_VOICE_ENTRIES("mix_1"),
                                                      GS88_ROTARY_SECOND_AMPLITUDE_ENTRIES("mix_2"),
                                                      GS88_ROTARY_ROTOR_ENTRIES,
                                                      coef("gain_2.gain", 32),
                                                      coef("gain_3.gain", 32),
                                                      GS88_ROTARY_LEFT_MIX_ENTRIES("mix_3"),
                                                      GS88_ROTARY_RIGHT_MIX_ENTRIES("mix_4"),
                                                      coef("gainChain_2.gain", 127),
                                                      coef("gainChain_3.gain", 127),
                                                      coef("gainChain_2.gain2", 127),
                                                      coef("gainChain_3.gain2", 127),
                                                      coef("gainChain_4.gain", 32),
                                                      coef("gainChain_4.gain2", 127),
                                                      coef("mix_5.gain", 16),
                                                      coef("mix_5.gain2", 16),
                                                      coef("dcBlocker_2.gain", 32),
                                                      coef("dcBlocker_2.gain2", 127),
                                                      coef("dcBlocker_2.gain2Low", -64),
                                                      coef("dcBlocker_2.unity", 32),
                                                      coef("dcBlocker_2.k", -1),
                                                      coef("dcBlocker_2.kLow", -128),
                                                      coef("lfo_3.unity", 32),
                                                      coef("lfo_3.rate", 0),
                                                      coef("lfo_3.rateLow", 80),
                                                      coef("lfo_3.gain", -128),
                                                      coef("lfo_3.gain2", 41),
                                                      coef("lfo_3.gain2Low", 127),
                                                      coef("lfo_3.gain3", 79),
                                                      coef("lfo_3.offset", 33),
                                                      coef("lfo_3.offsetLow", -6),
                                                      coef("lfo_3.gain4", 115),
                                                      coef("lfo_3.gain4Low", 51),
                                                      coef("lfo_3.gain5", 64),
                                                      coef("gain_4.gain", 32),
                                                      coef("allpass2Mod_1.gain", 32),
                                                      coef("allpass2Mod_2.gain", 32),
                                                      coef("allpass2Mod_3.gain", 32),
                                                      coef("allpass2Mod_4.gain", 32),
                                                      coef("gain_5.gain", 64),
                                                      coef("mix_6.gain", 32),
                                                      coef("mix_6.gain2", 127),
                                                      coef("gain_6.gain", 127),
                                                      coef("gain_7.gain", 127),
                                                      coef("gain_8.gain", 0),
                                                      coef("mix_7.gain", 32),
                                                      coef("mix_7.gain2", 32),
                                                      coef("mix_8.gain", 32),
                                                      coef("mix_8.gain2", 32)});

// Being consteval, a lookup by name is finished during compilation, so the at calls inside sample
// leave constant indices and no string search.
consteval int16_t at(const char* instance, const char* member) {
    return coefficientIndex(kCoefficients, instance, member);
}

// The names fill RotaryNames by position, so their order matters as much as their spelling. The
// final blend in mix_7 and mix_8 stays outside the section, in place.
constexpr RotaryNames kRotaryNames = {"dcBlocker_1", "gain_1", "mix_1", "mix_2", "gain_2", "gain_3", "mix_3", "mix_4"};
// The phaser's oscillator is lfo_3 here because the horn has lfo_1 and the rotor lfo_2.
constexpr PhaserNames kPhaserNames = {
    "mix_5",  "dcBlocker_2", "lfo_3", "gain_4", {"allpass2Mod_1", "allpass2Mod_2", "allpass2Mod_3", "allpass2Mod_4"},
    "gain_5", "mix_6",       "gain_6"};

constexpr WrapperIndex kWrapper = wrapperIndex(kCoefficients);
// The rotary and phaser indices have to be compile-time constants, since sample and processSilence
// pass them as template arguments.
constexpr RotaryIndex kRotary = rotaryIndex(kCoefficients, kRotaryDelayOffsets, kRotaryNames);
constexpr PhaserIndex kPhaser = phaserIndex(kCoefficients, kPhaserNames);

// A two-stage gain: the first stage saturated, the second product handed on as it is.
int64_t openChain(const CoefficientBlock& b, int16_t gain, int16_t gain2, int32_t x) {
    // Leaving the second product unclipped lets place add the phaser first and saturate the sum
    // once. With both gains at 127 the chain passes 127 / 128 twice, about 0.98 of x.
    return q7(b, gain2, sat(q7(b, gain, x)));
}

// One output: the rotary sum through its gain chain and the phaser through its gain, both unsaturated, at scale 4.
struct OutputIndex {
    // These are indices, not gains: place looks the values up in the block it is handed, so a gain
    // that a step has moved is picked up without touching this struct.
    int16_t chainGain, chainGain2, phaserGain, rotaryWeight, phaserWeight;
};
constexpr OutputIndex kLeft = {at("gainChain_2", "gain"), at("gainChain_2", "gain2"), at("gain_7", "gain"),
                               at("mix_7", "gain"), at("mix_7", "gain2")};
// gain_8 starts at 0, so until a step moves it the right output carries the rotary alone, at about
// 0.98 of its level.
constexpr OutputIndex kRight = {at("gainChain_3", "gain"), at("gainChain_3", "gain2"), at("gain_8", "gain"),
                                at("mix_8", "gain"), at("mix_8", "gain2")};

// The two parts are added wide and clipped once, so opposite peaks can cancel before the limit
// applies. At the starting values a rotary and a phaser sample of 0.7 of full scale each give
// about 0.69 + 0.69 = 1.38 on the left, which is clipped to full scale.
Signal24 place(const CoefficientBlock& b, const OutputIndex& k, int32_t rotary, int32_t ph) {
    return sat(q5(b, k.rotaryWeight, openChain(b, k.chainGain, k.chainGain2, rotary)) +
               q5(b, k.phaserWeight, q7(b, k.phaserGain, ph)));
}

// The state is the two sections and two held samples; the delay memory belongs to the caller and
// is passed into each call.
class Program final : public DirectRunProgram<Program> {
public:
    static std::unique_ptr<InsertionProgram> create() { return std::make_unique<Program>(); }

    // Single calls share the templated body, so a change to the signal path belongs in sample, not
    // here.
    void process(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory, uint64_t packedInput) override {
        sample<SingleSample>(out, b, memory, packedInput);
    }

    // Context reaches only the rotary's feed; the rest of the body is the same for each context.
    template <class Context>
    [[gnu::always_inline]] void sample(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory,
                                       uint64_t packedInput) {
        const Signal24 r = wrapperInput(b, kWrapper.right, rightInput(packedInput));
        // The fresh left sample is only parked until the end of the call, while the phaser takes
        // the one from the call before. A left click arriving in call 10 enters the phaser in call
        // 11; a right click in call 10 is fed to the rotary at once.
        const Signal24 nextLeft = wrapperInput(b, kWrapper.left, leftInput(packedInput));
        // The rotary runs in two halves, feed and voices, so that the second horn voice's
        // amplitude can be worked out between them.
        rotary_.feed<kRotary, Context>(b, memory,
                                       chainInput(b, at("gainChain_1", "gain"), at("gainChain_1", "gain2"), r));
        const Signal24 ph =
            phaser_.run<kPhaser>(b, chainInput(b, at("gainChain_4", "gain"), at("gainChain_4", "gain2"), leftIn_));
        // The second horn voice's amplitude: a triangle of the horn's phase turned by offset6.
        const Signal24 p = RotarySection::shifted(b, at("lfo_1", "gain9"), at("lfo_1", "offset6"), rotary_.hornPhase());
        // offset7 shifts the whole triangle, and P14 ramps it together with offset4, so one
        // parameter moves both.
        const Signal24 a2 = sat(mag7(b, at("lfo_1", "gain10"), p) + RotarySection::offsetOf(b, at("lfo_1", "offset7")));
        const RotaryMix rot = rotary_.voices<kRotary>(b, memory, a2);
        out[0] = wrapperOutput(b, kWrapper.left, place(b, kLeft, rot.left, ph));
        // The right output is one call late: the sample was placed in the previous call, and only
        // the wrapper's output stage is applied now. Storing the new rightOut_ above this line
        // would lose that delay.
        out[1] = wrapperOutput(b, kWrapper.right, rightOut_);
        rightOut_ = place(b, kRight, rot.right, ph);
        // This comes last because the phaser above still needed the older sample.
        leftIn_ = nextLeft;
    }

    // Zero input is not enough: a left sample may still wait for the phaser, a right one for its
    // output, and sound may remain in the delay memory. The bitwise or of the held samples is zero
    // only when both are, negative values included, so one comparison covers them.
    bool isIdle(const DelayMemory& memory, uint64_t packedInput) const override {
        return packedInput == 0 && (leftIn_ | rightOut_) == 0 && rotary_.isSilent() && phaser_.isSilent() &&
               memory.nonZeroCount == 0;
    }

    // Keeps the rotors and the phaser moving without running audio through them, so that returning
    // sound does not find them frozen where they stood. The held samples need no handling here, as
    // isIdle requires both to be zero.
    void processSilence(int32_t out[2], const CoefficientBlock& b, DelayMemory&) override {
        rotary_.turnBoth<kRotary>(b);
        phaser_.advance<kPhaser>(b);
        writeIdleOutputs(out, b, kWrapper);
    }

    // Clears the program's own state only; the delay memory is not a member and stays as it is.
    void reset() override {
        leftIn_ = 0;
        rightOut_ = 0;
        rotary_.reset();
        phaser_.reset();
    }

private:
    // An input stage: gain at scale 4, then gain2 at unit scale.
    static Signal24 chainInput(const CoefficientBlock& b, int16_t gain, int16_t gain2, int32_t x) {
        // The inner clip matters because the first stage can amplify by up to 127 / 32, nearly 4.
        // A half-scale x with gain 64 is doubled to the limit, and a gain2 of 127 then brings it
        // to about 0.99.
        return sat(q7(b, gain2, sat(q5(b, gain, x))));
    }

    // The left input of the previous call, waiting for the phaser.
    int32_t leftIn_ = 0;
    int32_t rightOut_ = 0;  // the right output of the next call
    RotarySection rotary_;
    PhaserSection phaser_;
};

// A group's position is its number, used by loadAndCall and by kParameters, so inserting one
// shifts all that follow. P15 shows the chaining: g14 picks g15 or g16, and g15 then loads P6 for
// g5 and P10 for g9, so switching to slow reuses the steps that set the slow speeds.
constexpr auto kSteps = stepProgramOf(
    phaserSteps(kCoefficients, kPhaserNames),                          // g0 to g4: P1 to P5
    std::tuple{rotarySpeedSteps(kCoefficients, "lfo_2", false),        // g5: P6 rotor slow
               rotarySpeedSteps(kCoefficients, "lfo_2", true),         // g6: P7 rotor fast
               rotaryAccelerationSteps(kCoefficients, "lfo_2"),        // g7: P8
               group(rampFromTable(at("delayWrite_2", "gain"), 217)),  // g8: P9 rotor level
               rotarySpeedSteps(kCoefficients, "lfo_1", false),        // g9: P10 horn slow
               rotarySpeedSteps(kCoefficients, "lfo_1", true),         // g10: P11 horn fast
               rotaryAccelerationSteps(kCoefficients, "lfo_1"),        // g11: P12
               group(rampFromTable(at("delayWrite_1", "gain"), 217)),  // g12: P13 horn level
               group(rampFromTable(at("lfo_1", "offset4"), 187),
                     rampFromTable(at("lfo_1", "offset7"), 187)),      // g13: P14 horn amplitude
               group(storeAndCallByHalf(kRotarySpeedSwitch, 15, 16)),  // g14: P15 speed switch
               group(loadAndCall(P(6), 5), loadAndCall(P(10), 9)),     // g15: slow
               group(loadAndCall(P(7), 6), loadAndCall(P(11), 10)),    // g16: fast
               group(rampFromTable(at("gain_7", "gain"), 188), rampFromTable(at("gain_8", "gain"), 189)),  // g17: P16
               group(rampFromTable(at("gain_6", "gain"), 217)),                                            // g18: P17
               group(rampFromTable(at("gainChain_2", "gain"), 188),
                     rampFromTable(at("gainChain_3", "gain"), 189)),  // g19: P18
               group(rampFromTable(at("gainChain_2", "gain2"), 217),
                     rampFromTable(at("gainChain_3", "gain2"), 217)),  // g20: P19
               levelSteps(kWrapper)});                                 // g21: P20

// The last number of each entry is the group it runs. P15 runs g14, but g15 and g16 are reached
// only through that group, so P16 continues at g17 and P20 ends at g21.
constexpr auto kParameters = parameters(
    std::array{NumberedParameter{1, parameter(0, 127, 36, 0)},    NumberedParameter{2, parameter(0, 127, 16, 1)},
               NumberedParameter{3, parameter(0, 127, 64, 2)},    NumberedParameter{4, parameter(0, 127, 16, 3)},
               NumberedParameter{5, parameter(0, 127, 127, 4)},   NumberedParameter{6, parameter(0, 127, 6, 5)},
               NumberedParameter{7, parameter(0, 127, 113, 6)},   NumberedParameter{8, parameter(0, 127, 24, 7)},
               NumberedParameter{9, parameter(0, 127, 127, 8)},   NumberedParameter{10, parameter(0, 127, 17, 9)},
               NumberedParameter{11, parameter(0, 127, 120, 10)}, NumberedParameter{12, parameter(0, 127, 88, 11)},
               NumberedParameter{13, parameter(0, 127, 64, 12)},  NumberedParameter{14, parameter(0, 127, 96, 13)},
               NumberedParameter{15, parameter(0, 127, 0, 14)},   NumberedParameter{16, parameter(0, 127, 0, 17)},
               NumberedParameter{17, parameter(0, 127, 127, 18)}, NumberedParameter{18, parameter(0, 127, 127, 19)},
               NumberedParameter{19, parameter(0, 127, 127, 20)}, NumberedParameter{20, parameter(0, 127, 127, 21)}});

}  // namespace

// A namespace-scope constexpr has internal linkage by default; the extern declaration in the
// included header is what lets other translation units link to this one.
constexpr InsertionTypeDescriptor descriptor =
    describe(0x11, 0x07, "PH / Rotary", kCoefficients, kRotaryDelayOffsets, kParameters, kSteps.steps, kSteps.groups,
             {}, -1, &Program::create);

}  // namespace gs88::insertion_types::type_1107_PH_Rotary
