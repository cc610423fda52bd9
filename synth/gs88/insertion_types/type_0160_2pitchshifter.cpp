/*
 * Shifts a mono sum of the input by two independent pitch voices and pans each between left and
 * right. Both voices read the same delay line, each at positions driven by its own running phase.
 * Their panned outputs are balanced against each other, mixed with the dry input and passed
 * through a shelf pair per side. The phases run on through silence and survive a reset, unlike the
 * rest of the state. The step groups recompute a voice's rate from coarse pitch, fine pitch and
 * shift mode, and mute the wet signal while delay or mode settings change.
 */
#include "synth/gs88/insertion_types/type_0160_2pitchshifter.hpp"

#include "synth/gs88/insertion_types/chorus_pair.hpp"
#include "synth/gs88/insertion_types/pitch_voice.hpp"
#include "synth/gs88/insertion_types/standard_entries.hpp"

namespace gs88::insertion_types::type_0160_2PitchShifter {
namespace {

using namespace gs88::descriptor;

// The voices start on opposite sides: gain_1 and gain_2 send voice A only to the right, gain_3 and
// gain_4 send voice B only to the left. This goes with the defaults of 127 for P4 and 0 for P8.
constexpr auto kCoefficients = withWrapper(std::array{coef("mix_2.gain", 0x40),
                                                      coef("mix_2.gain2", 0x40),
                                                      coef("mix_2.gain3", 0x7F),
                                                      GS88_DC_BLOCKER_ENTRIES("dcBlocker_1"),
                                                      coef("delayWrite_1.gain", 0x20),
                                                      GS88_PITCH_LFO_HEAD("lfo_1", 0xF0, 0x2B),
                                                      GS88_PITCH_TAP("interpTap_1", 0x00, 0x00),
                                                      GS88_PITCH_TAP("interpTap_2", 0x00, 0x00),
                                                      GS88_PITCH_LFO_WINDOWS("lfo_1"),
                                                      coef("gain_1.gain", 0x00),
                                                      coef("gain_2.gain", 0x7F),
                                                      GS88_PITCH_LFO_HEAD("lfo_2", 0x07, 0xF9),
                                                      GS88_PITCH_TAP("interpTap_3", 0x00, 0x00),
                                                      GS88_PITCH_TAP("interpTap_4", 0x00, 0x00),
                                                      GS88_PITCH_LFO_WINDOWS("lfo_2"),
                                                      coef("gain_3.gain", 0x7F),
                                                      coef("gain_4.gain", 0x00),
                                                      coef("mix_3.gain", 0x7F),
                                                      coef("mix_3.gain2", 0x7F),
                                                      coef("mix_4.gain", 0x7F),
                                                      coef("mix_4.gain2", 0x7F),
                                                      coef("mix_5.gain", 0x7F),
                                                      coef("mix_5.gain2", 0x56),
                                                      coef("mix_6.gain", 0x7F),
                                                      coef("mix_6.gain2", 0x56),
                                                      GS88_FLAT_SHELF_ENTRIES("shelfPair_1"),
                                                      GS88_FLAT_SHELF_ENTRIES("shelfPair_2")});

// delayWrite_1 has to stay the first entry, because sample() reaches it by the literal index 0 and
// not by name.
constexpr std::array<DelayOffsetEntry, 9> kDelayOffsets = {{{"delayWrite_1.writePosition", 0},
                                                            {"interpTap_1.secondTapBase", 1},
                                                            {"interpTap_1.secondTapBase2", 0},
                                                            {"interpTap_2.secondTapBase", 1},
                                                            {"interpTap_2.secondTapBase2", 0},
                                                            {"interpTap_3.secondTapBase", 1},
                                                            {"interpTap_3.secondTapBase2", 0},
                                                            {"interpTap_4.secondTapBase", 1},
                                                            {"interpTap_4.secondTapBase2", 0}}};

consteval int16_t at(const char* instance, const char* member) {
    return coefficientIndex(kCoefficients, instance, member);
}

constexpr WrapperIndex kWrapper = wrapperIndex(kCoefficients);
constexpr DcBlockerIndex kDc = dcBlockerIndex(kCoefficients, "dcBlocker_1");
// The p and q taps of voice A are interpTap_1 and interpTap_2; voice B has a pair of its own, so
// no step for one voice reaches the other.
constexpr PitchVoiceIndex kVoiceA =
    pitchVoiceIndex(kCoefficients, kDelayOffsets, "lfo_1", "interpTap_1", "interpTap_2");
constexpr PitchVoiceIndex kVoiceB =
    pitchVoiceIndex(kCoefficients, kDelayOffsets, "lfo_2", "interpTap_3", "interpTap_4");
constexpr ShelfPairIndex kLeftShelf = shelfPairIndex(kCoefficients, "shelfPair_1");
constexpr ShelfPairIndex kRightShelf = shelfPairIndex(kCoefficients, "shelfPair_2");

class Program final : public DirectRunProgram<Program> {
public:
    static std::unique_ptr<InsertionProgram> create() { return std::make_unique<Program>(); }

    void process(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory, uint64_t packedInput) override {
        sample<SingleSample>(out, b, memory, packedInput);
    }

    template <class Context>
    [[gnu::always_inline]] void sample(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory,
                                       uint64_t packedInput) {
        // Right goes into this call and left into the next, so the sum below pairs the previous
        // left with the present right.
        const Signal24 r = wrapperInput(b, kWrapper.right, rightInput(packedInput));
        const Signal24 nextLeft = wrapperInput(b, kWrapper.left, leftInput(packedInput));
        // The third gain adds the sum to itself.
        const int64_t d = q7(b, at("mix_2", "gain"), leftIn_) + q7(b, at("mix_2", "gain2"), r);
        // With the starting gains, left and right at 1000 give d = 1000, and 127/128 of it added
        // again makes m about 1992, close to the plain sum of both sides. The inner sat limits d
        // before the third gain multiplies it.
        const Signal24 m = sat(d + q7(b, at("mix_2", "gain3"), sat(d)));
        const Signal24 y = dcBlocker(b, kDc, integrator_, m);
        // The 0 is an index into the offset table, not a position in memory. The write comes
        // before the voices read, so both work on a line that already holds this sample.
        delayWrite<Context>(memory, delayOffset(b, 0), sat(q5(b, at("delayWrite_1", "gain"), y)));
        // Both phases move once per sample, before the voices use them; processSilence makes the
        // same single call.
        advancePhases(b);
        const Signal24 vA = pitchVoice(b, memory, kVoiceA, phaseA_);
        const Signal24 vB = pitchVoice(b, memory, kVoiceB, phaseB_);
        // Voice A enters each side through gain and voice B through gain2, after their pan gains.
        // Panning and voice balance are separate factors, so P10 does not disturb P4 or P8.
        const Signal24 wetL = sat(q7(b, at("mix_3", "gain"), sat(q7(b, at("gain_1", "gain"), vA))) +
                                  q7(b, at("mix_3", "gain2"), sat(q7(b, at("gain_3", "gain"), vB))));
        const Signal24 wetR = sat(q7(b, at("mix_4", "gain"), sat(q7(b, at("gain_2", "gain"), vA))) +
                                  q7(b, at("mix_4", "gain2"), sat(q7(b, at("gain_4", "gain"), vB))));
        const Signal24 mL = sat(q7(b, at("mix_5", "gain"), leftIn_) + q7(b, at("mix_5", "gain2"), wetL));
        out[0] = wrapperOutput(b, kWrapper.left, shelfPair(b, kLeftShelf, leftShelf_, mL));
        // Reads the right result of the previous call, so it must stay above the right shelfPair.
        // That delay matches the left input, which is used one sample late.
        out[1] = wrapperOutput(b, kWrapper.right, rightShelf_.y1);
        shelfPair(b, kRightShelf, rightShelf_, sat(q7(b, at("mix_6", "gain"), r) + q7(b, at("mix_6", "gain2"), wetR)));
        // Stored last, as the old value serves both the mono sum and the left dry path above.
        leftIn_ = nextLeft;
    }

    // The phases are left out on purpose: they hardly ever rest at zero, and a voice reading an
    // empty line gives silence wherever its phase stands.
    bool isIdle(const DelayMemory& memory, uint64_t packedInput) const override {
        const int32_t any = leftIn_ | integrator_ | leftShelf_.x1 | leftShelf_.u1 | leftShelf_.y1 | rightShelf_.x1 |
                            rightShelf_.u1 | rightShelf_.y1;
        return packedInput == 0 && any == 0 && memory.nonZeroCount == 0;
    }

    // Keeps the phases turning, so after a pause the voices stand where they would have been had
    // sample() run throughout.
    void processSilence(int32_t out[2], const CoefficientBlock& b, DelayMemory&) override {
        advancePhases(b);
        writeIdleOutputs(out, b, kWrapper);
    }

    // Clears everything but the two phases, which are saved before the assignment overwrites them
    // and put back afterwards.
    void reset() override {
        const int32_t a = phaseA_;
        const int32_t v = phaseB_;
        *this = Program{};
        phaseA_ = a;
        phaseB_ = v;
    }

private:
    // Shared by sample() and processSilence() so that both move the phases in the same way, each
    // by its own voice's rate.
    void advancePhases(const CoefficientBlock& b) {
        phaseA_ = advancePitchPhase(b, kVoiceA, phaseA_);
        phaseB_ = advancePitchPhase(b, kVoiceB, phaseB_);
    }

    int32_t integrator_ = 0;
    int32_t phaseA_ = 0;  // the two control registers
    int32_t phaseB_ = 0;
    ShelfPairState leftShelf_;
    ShelfPairState rightShelf_;  // y1 is the right output of the next sample
    int32_t leftIn_ = 0;
};

constexpr std::array kShelves = {kLeftShelf, kRightShelf};
// A rate depends on coarse, fine and mode, but a step group runs for one parameter at a time. The
// coarse value is therefore kept here for the groups of the other two.
constexpr int16_t kCoarseA = 31;  // scratch registers holding each voice's coarse pitch
constexpr int16_t kCoarseB = 32;

// One step used in three groups: G0 after a new coarse value, G1 after a new fine value and G10
// after a new mode. P(9) is shared with rateB, so a mode change has to run both.
constexpr CoefficientStep rateA = pitchRate(kVoiceA.rate, kVoiceA.rateLow, P(2), kCoarseA, P(9));
constexpr CoefficientStep rateB = pitchRate(kVoiceB.rate, kVoiceB.rateLow, P(6), kCoarseB, P(9));

// A voice's pre-delay: the offset and offset3 pairs of both its taps, behind the wet mute.
constexpr std::array<CoefficientStep, 6> preDelaySteps(const PitchVoiceIndex& v) {
    // call(3) ramps the wet side of both dry/wet mixes to 0. All four pairs read table 212 with
    // the same value, which keeps the two taps of the voice in step. The mute acts on the gain
    // that P16 controls, so no fixed number can restore it: loadAndCall fetches P16 and runs the
    // balance group G4 again.
    return {call(3),
            ramp16FromTable(v.p.offset, 212),
            ramp16FromTable(v.p.offset3, 212),
            ramp16FromTable(v.q.offset, 212),
            ramp16FromTable(v.q.offset3, 212),
            loadAndCall(P(16), 4)};
}

// call(3), loadAndCall(P(16), 4) and the 14 given to highGainSteps (the level group G14) name
// groups by their place here, so a group put in front of them shifts all three. In G0 and G6 the
// copy must come before the rate step, which would otherwise use the old coarse value. G10 changes
// the gain and offset2 pairs of all four taps and both rates under the wet mute, because a
// half-changed set would be heard. The pan groups G5 and G9 share tables 188 for left and 189 for
// right.
constexpr auto kSteps = stepProgram(
    std::array{copyRegister(V, kCoarseA), rateA},                                                    // G0: P1
    std::array{rateA},                                                                               // G1: P2
    preDelaySteps(kVoiceA),                                                                          // G2: P3
    std::array{rampTo(at("mix_5", "gain2"), 0), rampTo(at("mix_6", "gain2"), 0)},                    // G3: the wet mute
    balanceSteps(kCoefficients, "mix_5", "mix_6"),                                                   // G4: P16
    std::array{rampFromTable(at("gain_1", "gain"), 188), rampFromTable(at("gain_2", "gain"), 189)},  // G5: P4
    std::array{copyRegister(V, kCoarseB), rateB},                                                    // G6: P5
    std::array{rateB},                                                                               // G7: P6
    preDelaySteps(kVoiceB),                                                                          // G8: P7
    std::array{rampFromTable(at("gain_3", "gain"), 188), rampFromTable(at("gain_4", "gain"), 189)},  // G9: P8
    std::array{call(3), ramp16FromTable(kVoiceA.p.gain, 0), ramp16FromTable(kVoiceA.q.gain, 0),
               ramp16FromTable(kVoiceB.p.gain, 0), ramp16FromTable(kVoiceB.q.gain, 0),
               ramp16FromTable(kVoiceA.p.offset2, 1), ramp16FromTable(kVoiceA.q.offset2, 1),
               ramp16FromTable(kVoiceB.p.offset2, 1), ramp16FromTable(kVoiceB.q.offset2, 1), rateA, rateB,
               loadAndCall(P(16), 4)},  // G10: P9 shift mode
    std::array{rampFromTable(at("mix_3", "gain"), 215), rampFromTable(at("mix_4", "gain"), 215),
               rampFromTable(at("mix_3", "gain2"), 216), rampFromTable(at("mix_4", "gain2"), 216)},  // G11: P10
    lowGainSteps(kShelves),                                                                          // G12: P17
    highGainSteps(kWrapper, kShelves, 14),                                                           // G13: P18
    levelSteps(kWrapper));                                                                           // G14: P20

// P1 and P5 are the coarse pitches, limited to 40 to 76; P2 and P6 are the matching fine values
// over the full 0 to 127. P16 points at G4, the group the muted changes also use to bring the wet
// signal back. G3, the mute itself, belongs to no parameter.
constexpr auto kParameters = parameters(
    std::array{NumberedParameter{1, parameter(40, 76, 71, 0)}, NumberedParameter{2, parameter(0, 127, 62, 1)},
               NumberedParameter{3, parameter(0, 127, 0, 2)}, NumberedParameter{4, parameter(0, 127, 127, 5)},
               NumberedParameter{5, parameter(40, 76, 59, 6)}, NumberedParameter{6, parameter(0, 127, 66, 7)},
               NumberedParameter{7, parameter(0, 127, 0, 8)}, NumberedParameter{8, parameter(0, 127, 0, 9)},
               NumberedParameter{9, parameter(0, 4, 2, 10)}, NumberedParameter{10, parameter(0, 127, 64, 11)},
               NumberedParameter{16, parameter(0, 127, 48, 4)}, NumberedParameter{17, parameter(0, 127, 64, 12)},
               NumberedParameter{18, parameter(0, 127, 64, 13)}, NumberedParameter{20, parameter(0, 127, 95, 14)}});

}  // namespace

// The factory gives each instance its own phases, so two instances of this effect do not run in
// lockstep unless they start together with equal rates.
constexpr InsertionTypeDescriptor descriptor =
    describe(0x01, 0x60, "2PitchShifter", kCoefficients, kDelayOffsets, kParameters, kSteps.steps, kSteps.groups, {},
             -1, &Program::create);

}  // namespace gs88::insertion_types::type_0160_2PitchShifter
