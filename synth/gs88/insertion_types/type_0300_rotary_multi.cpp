/*
 * Overdrives a mono mix of the input, shapes it with shelves and a peaking band, and plays the
 * result through a rotary speaker section whose horn and rotor each turn on their own LFO.
 * sample() carries the signal in that order, with a DC blocker in front. Parameters reach the
 * sound through numbered step groups that write coefficients, and some groups load further
 * parameters and call other groups. Once input, state and delay memory are all zero,
 * processSilence() can stand in for sample(), and just the LFOs go on turning.
 */
#include "synth/gs88/insertion_types/type_0300_rotary_multi.hpp"

#include "synth/gs88/insertion_types/drive_section.hpp"
#include "synth/gs88/insertion_types/peaking_equaliser.hpp"
#include "synth/gs88/insertion_types/rotary_entries.hpp"
#include "synth/gs88/insertion_types/rotary_section.hpp"

namespace gs88::insertion_types::type_0300_Rotary_Multi {
namespace {

using namespace gs88::descriptor;

// The starting values leave the shelves flat: in both halves of shelfPair_1 b0 is 32, which is
// unity, with b1 and a1 at 0. They also put the overdrive in circuit, as mix_3 gives 0 to the
// clean signal and 32 to the driven one.
constexpr auto kCoefficients = withWrapper(std::array{coef("mix_1.gain", 64),
                                                      coef("mix_1.gain2", 64),
                                                      coef("gain_1.gain", 127),
                                                      coef("dcBlocker_1.gain", 32),
                                                      coef("dcBlocker_1.gain2", 127),
                                                      coef("dcBlocker_1.gain2Low", -64),
                                                      coef("dcBlocker_1.unity", 32),
                                                      coef("dcBlocker_1.k", -1),
                                                      coef("dcBlocker_1.kLow", -128),
                                                      coef("mix_2.gain", 48),
                                                      coef("mix_2.gain2", 0),
                                                      coef("gainChain_1.gain", -128),
                                                      coef("gainChain_1.gain2", -128),
                                                      coef("gainChain_1.gain3", -128),
                                                      coef("gainChain_1.gain4", 32),
                                                      coef("gainChain_1.gain5", 32),
                                                      coef("piecewise_1.gain", 127),
                                                      coef("piecewise_1.offset", -64),
                                                      coef("piecewise_1.value", 0),
                                                      coef("offset_1.gain", 64),
                                                      coef("offset_1.offset", 32),
                                                      coef("offset_2.offset", 64),
                                                      coef("offset_2.gain", -128),
                                                      coef("gainChain_2.gain", 64),
                                                      coef("gainChain_2.gain2", 14),
                                                      coef("mix_3.gain", 0),
                                                      coef("mix_3.gain2", 32),
                                                      coef("shelfPair_1.b1", 0),
                                                      coef("shelfPair_1.b1Low", 0),
                                                      coef("shelfPair_1.b0", 32),
                                                      coef("shelfPair_1.b0Low", 0),
                                                      coef("shelfPair_1.a1", 0),
                                                      coef("shelfPair_1.a1Low", 0),
                                                      coef("shelfPair_1.b12", 0),
                                                      coef("shelfPair_1.b12Low", 0),
                                                      coef("shelfPair_1.b02", 32),
                                                      coef("shelfPair_1.b02Low", 0),
                                                      coef("shelfPair_1.a12", 0),
                                                      coef("shelfPair_1.a12Low", 0),
                                                      coef("svf2_1.gain", 0),
                                                      coef("svf2_1.gain2", 0),
                                                      coef("svf2_1.k", 16),
                                                      coef("svf2_1.unity", 32),
                                                      coef("svf2_1.gain3", 0),
                                                      coef("svf2_1.gain4", 0),
                                                      coef("svf2_1.gain5", 32),
                                                      coef("svf2_1.unity2", 32),
                                                      coef("svf2_1.k2", 16),
                                                      coef("mix_4.gain", 32),
                                                      coef("mix_4.gain2", 0),
                                                      coef("gain_2.gain", 127),
                                                      coef("dcBlocker_2.gain", 32),
                                                      coef("dcBlocker_2.gain2", 127),
                                                      coef("dcBlocker_2.gain2Low", -64),
                                                      coef("dcBlocker_2.unity", 32),
                                                      coef("dcBlocker_2.k", -1),
                                                      coef("dcBlocker_2.kLow", -128),
                                                      GS88_ROTARY_LINE_ENTRIES,
                                                      GS88_ROTARY_HORN_VOICE_ENTRIES("mix_5"),
                                                      GS88_ROTARY_SECOND_AMPLITUDE_ENTRIES("mix_6"),
                                                      GS88_ROTARY_ROTOR_ENTRIES,
                                                      coef("gain_3.gain", 32),
                                                      coef("gain_4.gain", 32),
                                                      GS88_ROTARY_LEFT_MIX_ENTRIES("mix_7"),
                                                      GS88_ROTARY_RIGHT_MIX_ENTRIES("mix_8")});

// Usable only at compile time, so finding a position by name costs sample() nothing.
consteval int16_t at(const char* instance, const char* member) {
    return coefficientIndex(kCoefficients, instance, member);
}

// Tells the shared rotary code which instances of this table play its parts. The strings must
// agree with the entries above, where mix_5 to mix_8 are handed to the macros; the lower numbers
// are taken by the stages in front of the rotary section.
constexpr RotaryNames kRotaryNames = {"dcBlocker_2", "", "mix_5", "mix_6", "gain_3", "gain_4", "mix_7", "mix_8"};

constexpr WrapperIndex kWrapper = wrapperIndex(kCoefficients);
constexpr DcBlockerIndex kInputDc = dcBlockerIndex(kCoefficients, "dcBlocker_1");
// Applied in this order, with a clip after each. Read with five fraction bits, -128 is a gain of
// -4 and 32 is 1, so an input of 1000 goes to -4000, 16000 and -64000 and then stays there. An
// input of 200000 would reach -12800000 at the third stage, beyond 24 bits, and ends flattened at
// the limit.
constexpr std::array<int16_t, 5> kDriveStages = {at("gainChain_1", "gain"), at("gainChain_1", "gain2"),
                                                 at("gainChain_1", "gain3"), at("gainChain_1", "gain4"),
                                                 at("gainChain_1", "gain5")};
constexpr DriveShaperIndex kShaper = driveShaperIndex(kCoefficients, "piecewise_1", "offset_1", "offset_2");
// Covers the whole tone section: the shelves set by P3 and P7, the band set by P4 to P6, and
// mix_4. The steps below write through the shelf and band of this same index, so they address the
// coefficients the audio code reads.
constexpr PeakingEqualiserIndex kEqualiser = peakingEqualiserIndex(kCoefficients, "shelfPair_1", "svf2_1", "mix_4");
// Serves as a template argument of feed, voices and turnBoth, so it has to remain a constant
// expression.
constexpr RotaryIndex kRotary = rotaryIndex(kCoefficients, kRotaryDelayOffsets, kRotaryNames);

// Holds the signal state kept between samples, except the delay lines, which the caller passes to
// each call. A member added here must also be handled in isIdle() and reset(); otherwise the
// program could count as idle while it still sounds, or carry old signal past a reset.
class Program final : public DirectRunProgram<Program> {
public:
    static std::unique_ptr<InsertionProgram> create() { return std::make_unique<Program>(); }

    void process(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory, uint64_t packedInput) override {
        sample<SingleSample>(out, b, memory, packedInput);
    }

    // Context is only handed on to rotary_.feed; the rest of the path does not depend on it.
    template <class Context>
    [[gnu::always_inline]] void sample(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory,
                                       uint64_t packedInput) {
        const Signal24 r = wrapperInput(b, kWrapper.right, rightInput(packedInput));
        // nextLeft waits in leftIn_ until the next call. After L0, R0 and then L1, R1, the second
        // call therefore sums L0 and R1, each at the table's weight of 64, a half in q7.
        const Signal24 nextLeft = wrapperInput(b, kWrapper.left, leftInput(packedInput));
        const Signal24 x = sat(q7(b, at("mix_1", "gain"), leftIn_) + q7(b, at("mix_1", "gain2"), r));
        // Has to finish before overdrive() runs, because this call updates integrator_ and
        // overdrive() reads it.
        const Signal24 e = dcBlocker(b, kInputDc, integrator_, sat(q7(b, at("gain_1", "gain"), x)));
        const Signal24 y = peakingEqualiser(b, kEqualiser, equaliser_, overdrive(b, e));
        // gain_2 sits between the equaliser and the delay lines, which makes it the mute point for
        // g9: at 0 nothing new enters, while sound already in the lines plays on.
        rotary_.feed<kRotary, Context>(b, memory, sat(q7(b, at("gain_2", "gain"), y)));
        // The second horn voice's amplitude: a triangle of the horn's phase turned by offset6.
        const Signal24 p = RotarySection::shifted(b, at("lfo_1", "gain9"), at("lfo_1", "offset6"), rotary_.hornPhase());
        // gain10 scales the swing and offset7 shifts it, so together they set the depth and the
        // resting level of this amplitude. g18 writes both for P16, using the same two tables as
        // for gain6 and offset4.
        const Signal24 a2 = sat(mag7(b, at("lfo_1", "gain10"), p) + RotarySection::offsetOf(b, at("lfo_1", "offset7")));
        const RotaryMix rot = rotary_.voices<kRotary>(b, memory, a2);
        out[0] = wrapperOutput(b, kWrapper.left, rot.left);
        // Sends the right sample of the previous call, so rightOut_ must be read before rot.right
        // replaces it. The right channel leaves one call after the left, the counterpart of the
        // hold on the left input.
        out[1] = wrapperOutput(b, kWrapper.right, rightOut_);
        rightOut_ = rot.right;
        leftIn_ = nextLeft;
    }

    bool isIdle(const DelayMemory& memory, uint64_t packedInput) const override {
        // The three words or-ed together give 0 only if each of them is 0, negative values
        // included. The count of the delay memory matters too: a line can still hold a tail for a
        // tap to reach after the input and the filters have gone quiet.
        return packedInput == 0 && (leftIn_ | rightOut_ | integrator_) == 0 && equaliser_.isSilent() &&
               rotary_.isSilent() && memory.nonZeroCount == 0;
    }

    void processSilence(int32_t out[2], const CoefficientBlock& b, DelayMemory&) override {
        // Keeps horn and rotor moving, so that sound after a pause meets them where they would
        // have been. Without it they would stand still for the length of the silence.
        rotary_.turnBoth<kRotary>(b);
        writeIdleOutputs(out, b, kWrapper);
    }

    // Clears the state held in this class. The delay memory is not part of it, so isIdle() can
    // stay false after a reset until that memory is zero as well.
    void reset() override {
        leftIn_ = 0;
        rightOut_ = 0;
        integrator_ = 0;
        equaliser_ = PeakingEqualiserState{};
        rotary_.reset();
    }

private:
    // The switchable overdrive on the DC-blocked input e: five clipping stages, the level-dependent shaping, a
    // post gain pair, and mix_3 choosing between e and the driven signal.
    Signal24 overdrive(const CoefficientBlock& b, int32_t e) const {
        // mix_2's second weight takes the DC blocker's new integrator (0 in the descriptor, no step writes it).
        int32_t g = sat(q5(b, at("mix_2", "gain"), e) + q7(b, at("mix_2", "gain2"), integrator_));
        for (int16_t stage : kDriveStages) g = sat(q5(b, stage, g));
        const Signal24 u = shapeDrive(b, kShaper, g);
        // Of these two weights, P1 moves only gain2, through g1 and g2. No step below names gain,
        // which keeps its 64.
        const Signal24 v = sat(q7(b, at("gainChain_2", "gain2"), sat(q7(b, at("gainChain_2", "gain"), u))));
        // P2 ramps both weights in g3 instead of branching here, so the drive chain is computed
        // for each sample even when its weight is 0.
        return sat(q5(b, at("mix_3", "gain"), e) + q5(b, at("mix_3", "gain2"), v));
    }

    // The left input of the previous call, still waiting to be mixed.
    int32_t leftIn_ = 0;
    int32_t rightOut_ = 0;    // the right output of the next call
    int32_t integrator_ = 0;  // dcBlocker_1's s
    PeakingEqualiserState equaliser_;
    RotarySection rotary_;
};

// b0, b1 and a1 belong to the low shelf, and b02, b12 and a12 to the high shelf; g4 and g9 rely on
// that split.
constexpr ShelfPairIndex kShelf = kEqualiser.shelf;

// Groups are numbered by position from g0. g1 and g2 hold the same two ramps in opposite order, so
// g0's choice decides whether drive or post gain moves first. P5 and P6 both call g6, which works
// the band's shape out anew. g9 mutes gain_2 while the high shelf's three coefficients change,
// then restores 127. With P17 at its default 0, the lower half selects g20, which loads P8, by
// default 6, into g10 and P12, by default 17, into g14; the upper half takes P9 and P13 through
// g21.
constexpr auto kSteps = stepProgram(
    group(callByTable(at("mix_2", "gain"), 58, 1, 2)),                                              // g0: P1 drive
    group(rampFromTable(at("gainChain_2", "gain2"), 104), rampFromTable(at("mix_2", "gain"), 58)),  // g1
    group(rampFromTable(at("mix_2", "gain"), 58), rampFromTable(at("gainChain_2", "gain2"), 104)),  // g2
    group(rampFromTable(at("mix_3", "gain2"), 106), rampFromTable(at("mix_3", "gain"), 105)),       // g3: P2 switch
    group(ramp16FromTable(kShelf.b0, 198), ramp16FromTable(kShelf.b1, 202),
          ramp16FromTable(kShelf.a1, 194)),          // g4: P3 low gain
    peakingBandSteps(kEqualiser.band, 4, 6),         // g5: P4 band
    peakingShapeSteps(kEqualiser.band, 4, 5, 6, 0),  // g6
    group(call(6)),                                  // g7: P5 width
    group(call(6)),                                  // g8: P6 boost
    group(rampTo(at("gain_2", "gain"), 0), ramp16FromTable(kShelf.b02, 200), ramp16FromTable(kShelf.b12, 204),
          ramp16FromTable(kShelf.a12, 196), rampTo(at("gain_2", "gain"), 127)),  // g9: P7 high gain
    rotarySpeedSteps(kCoefficients, "lfo_2", false),                             // g10: P8 rotor slow
    rotarySpeedSteps(kCoefficients, "lfo_2", true),                              // g11: P9 rotor fast
    rotaryAccelerationSteps(kCoefficients, "lfo_2"),                             // g12: P10
    group(rampFromTable(at("delayWrite_2", "gain"), 217)),                       // g13: P11 rotor level
    rotarySpeedSteps(kCoefficients, "lfo_1", false),                             // g14: P12 horn slow
    rotarySpeedSteps(kCoefficients, "lfo_1", true),                              // g15: P13 horn fast
    rotaryAccelerationSteps(kCoefficients, "lfo_1"),                             // g16: P14
    group(rampFromTable(at("delayWrite_1", "gain"), 217)),                       // g17: P15 horn level
    group(rampFromTable(at("lfo_1", "gain6"), 217), rampFromTable(at("lfo_1", "gain10"), 217),
          rampFromTable(at("lfo_1", "offset4"), 187),
          rampFromTable(at("lfo_1", "offset7"), 187)),      // g18: P16 horn amplitude
    group(storeAndCallByHalf(kRotarySpeedSwitch, 20, 21)),  // g19: P17 speed switch
    group(loadAndCall(P(8), 10), loadAndCall(P(12), 14)),   // g20: slow
    group(loadAndCall(P(9), 11), loadAndCall(P(13), 15)),   // g21: fast
    levelSteps(kWrapper),                                   // g22: P20
    group(set16(pairIndex(kCoefficients, "lfo_2", "gain2"), 32767),
          set16(pairIndex(kCoefficients, "lfo_1", "gain2"), 32767),
          waitTicks(2)));  // g23: init

// The accelerations are skipped at load: the init group sets both to their fastest, so the type starts at speed.
constexpr auto kParameters = parameters(
    std::array{NumberedParameter{1, parameter(0, 127, 13, 0)}, NumberedParameter{2, parameter(0, 1, 1, 3)},
               NumberedParameter{3, parameter(0, 127, 64, 4)}, NumberedParameter{4, parameter(0, 127, 72, 5)},
               NumberedParameter{5, parameter(0, 4, 0, 7)}, NumberedParameter{6, parameter(0, 127, 64, 8)},
               NumberedParameter{7, parameter(0, 127, 64, 9)}, NumberedParameter{8, parameter(0, 127, 6, 10)},
               NumberedParameter{9, parameter(0, 127, 113, 11)}, NumberedParameter{10, parameter(0, 127, 24, 12, 1)},
               NumberedParameter{11, parameter(0, 127, 127, 13)}, NumberedParameter{12, parameter(0, 127, 17, 14)},
               NumberedParameter{13, parameter(0, 127, 120, 15)}, NumberedParameter{14, parameter(0, 127, 88, 16, 1)},
               NumberedParameter{15, parameter(0, 127, 64, 17)}, NumberedParameter{16, parameter(0, 127, 96, 18)},
               NumberedParameter{17, parameter(0, 127, 0, 19)}, NumberedParameter{20, parameter(0, 127, 96, 22)}});

}  // namespace

// The 23 is the position of the init group in kSteps and has to change if a group is inserted
// before it.
constexpr InsertionTypeDescriptor descriptor =
    describe(0x03, 0x00, "Rotary Multi", kCoefficients, kRotaryDelayOffsets, kParameters, kSteps.steps, kSteps.groups,
             kPeakingBandBases, 23, &Program::create);

}  // namespace gs88::insertion_types::type_0300_Rotary_Multi
