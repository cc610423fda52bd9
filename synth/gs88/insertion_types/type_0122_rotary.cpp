/*
 * Produces a rotating-speaker effect and the tables that let parameters control it. Each frame
 * sums the two inputs to mono, filters the sum into a horn line and a rotor line, and reads both
 * lines back through fixed and swept taps. Two output mixes weigh the same taps differently, and a
 * shelf pair follows each mix. Rotation state is kept apart from signal state: it advances in
 * silence too and survives a reset. Names are resolved to table positions at compile time, and the
 * step groups rewrite coefficients in those positions when a parameter changes.
 */
#include "synth/gs88/insertion_types/type_0122_rotary.hpp"

#include "synth/gs88/insertion_types/closing_steps.hpp"
#include "synth/gs88/insertion_types/descriptor_builders.hpp"
#include "synth/gs88/insertion_types/insertion_blocks.hpp"
#include "synth/gs88/insertion_types/rotary_entries.hpp"
#include "synth/gs88/insertion_types/rotary_section.hpp"
#include "synth/gs88/insertion_types/standard_entries.hpp"

namespace gs88::insertion_types::type_0122_Rotary {
namespace {

using namespace gs88::descriptor;

// An entry's position is the index that the audio code and the step groups use, and its number is
// the starting value. Lookups go by name, so a renamed entry needs the same change in the strings
// that ask for it.
constexpr auto kCoefficients = withWrapper(std::array{
    coef("mix_1.gain", 64), coef("mix_1.gain2", 64), coef("gain_1.gain", 127), GS88_DC_BLOCKER_ENTRIES("dcBlocker_1"),
    coef("gain_2.gain", 64), GS88_ROTARY_LINE_ENTRIES, GS88_ROTARY_HORN_VOICE_ENTRIES("mix_2"),
    GS88_ROTARY_SECOND_AMPLITUDE_ENTRIES("mix_3"), GS88_ROTARY_ROTOR_ENTRIES, coef("gain_3.gain", 32),
    coef("gain_4.gain", 32), GS88_ROTARY_LEFT_MIX_ENTRIES("mix_4"), GS88_FLAT_SHELF_ENTRIES("shelfPair_1"),
    coef("gain_5.gain", 32), GS88_ROTARY_RIGHT_MIX_ENTRIES("mix_5"), GS88_FLAT_SHELF_ENTRIES("shelfPair_2"),
    coef("gain_6.gain", 32)});

constexpr int16_t indexOf(const char* instance, const char* member) {
    return coefficientIndex(kCoefficients, instance, member);
}
constexpr CoefficientPair pairOf(const char* instance, const char* member) {
    return pairIndex(kCoefficients, instance, member);
}
// The result is a position in the offset table, not a delay; delayOffset() turns it into the
// offset that a read or write uses.
constexpr int16_t offsetOf(const char* instance, const char* member) {
    return delayOffsetIndex(kRotaryDelayOffsets, instance, member);
}
// Evaluated where they are written, so the program's hot path reads by constant index.
consteval int16_t at(const char* instance, const char* member) {
    return indexOf(instance, member);
}
consteval CoefficientPair pairAt(const char* instance, const char* member) {
    return pairOf(instance, member);
}
consteval int16_t offsetAt(const char* instance, const char* member) {
    return offsetOf(instance, member);
}

constexpr WrapperIndex kWrapper = wrapperIndex(kCoefficients);

constexpr RotaryLfoIndex kHorn = rotaryLfoIndex(kCoefficients, "lfo_1");
constexpr RotaryLfoIndex kRotor = rotaryLfoIndex(kCoefficients, "lfo_2");

// mag7 of a shifted phase: the phase scaled by a gain plus an unsigned offset byte at the top.
Signal24 shiftedTriangle(const CoefficientBlock& b, int16_t magnitude, int16_t scale, int16_t offset, int32_t phase) {
    // The offset byte is taken straight from the block, not through coef(), and 128 steps of it
    // span the 24-bit circle: 64 << 17 is 8388608, half a turn. Wrapping before mag7 makes the
    // shift cyclic; saturating at that point would flatten part of the wave.
    return sat(mag7(b, magnitude, wrap24(q5(b, scale, phase) + (static_cast<int64_t>(b.coefficients[offset]) << 17))));
}

// The fields are filled by position. The two -1 values sit where a tap can name the low bytes of
// its two offsets; these taps name only the main entries.
constexpr InterpTapIndex interpTapIndex(const char* tap) {
    return {pairOf(tap, "gain"),
            indexOf(tap, "offset"),
            -1,
            indexOf(tap, "offset2"),
            -1,
            indexOf(tap, "gain2"),
            offsetOf(tap, "secondTapBase"),
            offsetOf(tap, "secondTapBase2")};
}
constexpr InterpTapIndex kHornTap1 = interpTapIndex("interpTap_1");
constexpr InterpTapIndex kHornTap2 = interpTapIndex("interpTap_2");
constexpr InterpTapIndex kRotorTap = interpTapIndex("interpTap_3");

// Positions of one output mix's five gains. Both mixes are applied to the same Sources, so the
// difference between the two gain sets is what separates left from right ahead of the shelves.
struct MixIndex {
    int16_t hornA, hornB, rotorFixed1, rotorFixed2, rotorModulated;
};
constexpr MixIndex mixIndex(const char* mix) {
    return {indexOf(mix, "gain"), indexOf(mix, "gain2"), indexOf(mix, "gain3"), indexOf(mix, "gain4"),
            indexOf(mix, "gain5")};
}
constexpr MixIndex kLeftMix = mixIndex("mix_4");
constexpr MixIndex kRightMix = mixIndex("mix_5");
constexpr ShelfPairIndex kLeftShelf = shelfPairIndex(kCoefficients, "shelfPair_1");
constexpr ShelfPairIndex kRightShelf = shelfPairIndex(kCoefficients, "shelfPair_2");

constexpr MonoInputIndex kInput = monoInputIndex(kCoefficients, "mix_1", "gain_1", "dcBlocker_1");
constexpr CoefficientPair kHornB0 = pairAt("biquad_1", "b0");
constexpr CoefficientPair kHornB1 = pairAt("biquad_1", "b1");
constexpr CoefficientPair kHornB2 = pairAt("biquad_1", "b2");
constexpr CoefficientPair kHornA1 = pairAt("biquad_1", "a1");
constexpr CoefficientPair kHornA2 = pairAt("biquad_1", "a2");
constexpr CoefficientPair kRotorB0 = pairAt("iir1_1", "b0");
constexpr CoefficientPair kRotorB1 = pairAt("iir1_1", "b1");
constexpr CoefficientPair kRotorA1 = pairAt("iir1_1", "a1");

// The sources the two output mixes place: the modulated horn taps and the rotor's three taps.
struct Sources {
    int32_t hornA, hornB, rotorFixed1, rotorFixed2, rotorModulated;
};

Signal24 place(const CoefficientBlock& b, const MixIndex& k, const Sources& s) {
    // The five products are added before the single saturation, so a sum that ends inside the
    // range is not clipped halfway. The fixed taps use q7 and the others q5, so equal gain bytes
    // in this mix do not mean equal gains.
    return sat(q5(b, k.rotorModulated, s.rotorModulated) + q7(b, k.rotorFixed2, s.rotorFixed2) +
               q7(b, k.rotorFixed1, s.rotorFixed1) + q5(b, k.hornA, s.hornA) + q5(b, k.hornB, s.hornB));
}

class Program final : public DirectRunProgram<Program> {
public:
    static std::unique_ptr<InsertionProgram> create() { return std::make_unique<Program>(); }

    void process(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory, uint64_t packedInput) override {
        sample<SingleSample>(out, b, memory, packedInput);
    }

    // Computes one frame: write the lines, turn the rotors, then read the taps with the new
    // phases. The left channel is held back one frame at the input and the right one at the
    // output, so each passes through one register.
    template <class Context>
    [[gnu::always_inline]] void sample(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory,
                                       uint64_t packedInput) {
        const Signal24 r = wrapperInput(b, kWrapper.right, rightInput(packedInput));
        const Signal24 nextLeft = wrapperInput(b, kWrapper.left, leftInput(packedInput));
        // leftIn_ still holds the left input of the previous frame, which is summed with the
        // current right input. It is replaced only at the end of the frame.
        const Signal24 d = monoInput(b, kInput, integrator_, leftIn_, r);
        const Signal24 g = sat(q7(b, at("gain_2", "gain"), d));
        writeCrossover<Context>(b, memory, g);
        turnBoth(b);
        const Sources sources = readTaps(b, memory);
        const Signal24 left = shelfPair(b, kLeftShelf, leftShelf_, place(b, kLeftMix, sources));
        out[0] = wrapperOutput(b, kWrapper.left, sat(q5(b, at("gain_5", "gain"), left)));
        // This must come before the assignment below, which stores the current right result for
        // the next frame.
        out[1] = wrapperOutput(b, kWrapper.right, rightOut_);
        rightOut_ =
            sat(q5(b, at("gain_6", "gain"), shelfPair(b, kRightShelf, rightShelf_, place(b, kRightMix, sources))));
        leftIn_ = nextLeft;
    }

    // OR-ing the registers gives zero just when each of them is zero, and nonZeroCount keeps the
    // effect running while a line still holds sound. The rotations are left out because they keep
    // moving in silence. A new signal register has to be added here, or its tail could be cut off.
    bool isIdle(const DelayMemory& memory, uint64_t packedInput) const override {
        const int32_t any = leftIn_ | integrator_ | g1_ | g2_ | h1_ | h2_ | l1_ | leftShelf_.x1 | leftShelf_.u1 |
                            leftShelf_.y1 | rightShelf_.x1 | rightShelf_.u1 | rightShelf_.y1 | rightOut_;
        return packedInput == 0 && any == 0 && memory.nonZeroCount == 0;
    }

    // The rotors go on turning without any audio work, so sound that returns later meets them at
    // the phase and speed they would have reached anyway.
    void processSilence(int32_t out[2], const CoefficientBlock& b, DelayMemory&) override {
        turnBoth(b);
        writeIdleOutputs(out, b, kWrapper);
    }

    void reset() override {
        // Both rotations are copied out first because the assignment below overwrites the whole
        // object. New control state needs the same treatment, while new signal registers are
        // cleared without further code.
        const Rotation horn = horn_;
        const Rotation rotor = rotor_;
        *this = Program{};
        horn_ = horn;
        rotor_ = rotor;
    }

private:
    // The horn's band-pass biquad and the rotor's low-pass section, each written to its line.
    template <class Context>
    void writeCrossover(const CoefficientBlock& b, DelayMemory& memory, int32_t g) {
        // The feedback products are added, so a1 and a2 must be stored with the sign the recursion
        // needs. b1 and a1 pass through w13 and the other three through w15, so a value cannot be
        // moved between the two kinds unchanged.
        const Signal24 h = sat(w15(b, kHornB0, g) + w13(b, kHornB1, g1_) + w15(b, kHornB2, g2_) + w13(b, kHornA1, h1_) +
                               w15(b, kHornA2, h2_));
        // The level is applied only to the word written to the line. The filter history keeps h
        // itself, so a ramp of the horn level does not disturb the recursion.
        delayWrite<Context>(memory, delayOffset(b, offsetAt("delayWrite_1", "writePosition")),
                            sat(q7(b, at("delayWrite_1", "gain"), h)));
        const Signal24 l = sat(w15(b, kRotorB0, g) + w15(b, kRotorB1, g1_) + w15(b, kRotorA1, l1_));
        delayWrite<Context>(memory, delayOffset(b, offsetAt("delayWrite_2", "writePosition")),
                            sat(q7(b, at("delayWrite_2", "gain"), l)));
        // The older value moves first; in the reverse order both history registers would end up
        // holding the current sample.
        g2_ = g1_;
        g1_ = g;
        h2_ = h1_;
        h1_ = h;
        l1_ = l;
    }

    void turnBoth(const CoefficientBlock& b) {
        turn(b, kHorn, horn_);
        turn(b, kRotor, rotor_);
    }

    // Expects phases already advanced by turnBoth(). The horn phase yields four waves, two that
    // sweep its taps and two that set its amplitudes, while the rotor phase yields one sweep.
    Sources readTaps(const CoefficientBlock& b, const DelayMemory& memory) const {
        const int32_t p = horn_.phase;
        const Signal24 triA = sat(mag7(b, at("lfo_1", "gain4"), p));
        const Signal24 triB = shiftedTriangle(b, at("lfo_1", "gain8"), at("lfo_1", "gain7"), at("lfo_1", "offset5"), p);
        // A constant level plus a shifted triangle. The AM depth group ramps both the level and
        // the triangle's scale, so the two have to be changed together.
        const Signal24 amA =
            sat((static_cast<int64_t>(coef(b, at("lfo_1", "offset4"))) << 17) +
                shiftedTriangle(b, at("lfo_1", "gain6"), at("lfo_1", "gain5"), at("lfo_1", "offset3"), p));
        const Signal24 amB =
            sat((static_cast<int64_t>(coef(b, at("lfo_1", "offset7"))) << 17) +
                shiftedTriangle(b, at("lfo_1", "gain10"), at("lfo_1", "gain9"), at("lfo_1", "offset6"), p));
        const Signal24 triR = sat(mag7(b, at("lfo_2", "gain4"), rotor_.phase));
        // Each fixed tap feeds one product: its stored word.
        auto tap = [&](int16_t offset) { return delayReadStored(memory, delayOffset(b, offset)); };
        Sources s;
        s.rotorModulated = interpTap(b, memory, kRotorTap, triR);
        s.rotorFixed2 = sat(q5(b, at("gain_4", "gain"), tap(offsetAt("delayTap_4", "tapPosition"))));
        s.rotorFixed1 = sat(q5(b, at("gain_3", "gain"), tap(offsetAt("delayTap_3", "tapPosition"))));
        // Squaring the triangle gives a sweep that is not negative and is curved, whereas the
        // rotor tap uses its triangle directly. h1 and h2 are the two horn voices here, not the
        // filter history in h1_ and h2_.
        const Signal24 h1 = sat(q7(b, at("mix_2", "gain2"), tap(offsetAt("delayTap_1", "tapPosition"))) +
                                q7(b, at("mix_2", "gain"), interpTap(b, memory, kHornTap1, sat(m24(triA, triA)))));
        const Signal24 h2 = sat(q7(b, at("mix_3", "gain2"), tap(offsetAt("delayTap_2", "tapPosition"))) +
                                q7(b, at("mix_3", "gain"), interpTap(b, memory, kHornTap2, sat(m24(triB, triB)))));
        s.hornA = sat(m24(amA, h1));
        s.hornB = sat(m24(amB, h2));
        return s;
    }

    // Control registers.
    Rotation horn_;
    Rotation rotor_;
    // Signal registers.
    int32_t leftIn_ = 0;
    int32_t integrator_ = 0;
    int32_t g1_ = 0;  // the crossover input one and two samples back
    int32_t g2_ = 0;
    int32_t h1_ = 0;  // the horn filter output one and two samples back
    int32_t h2_ = 0;
    int32_t l1_ = 0;  // the rotor filter output
    ShelfPairState leftShelf_;
    ShelfPairState rightShelf_;
    int32_t rightOut_ = 0;
};

// A group's position is its number, and those numbers are written out in the calls here, in
// kParameters and in the descriptor, so inserting a group means updating them all. With P11 at its
// default 0, the lower half, G9 runs G10, which loads P1 into G0 and P5 into G4: both rotors head
// for their slow speeds.
constexpr auto kSteps = stepProgram(
    rotarySpeedSteps(kCoefficients, "lfo_2", false),        // G0: P1 rotor slow
    rotarySpeedSteps(kCoefficients, "lfo_2", true),         // G1: P2 rotor fast
    rotaryAccelerationSteps(kCoefficients, "lfo_2"),        // G2: P3 rotor acceleration
    group(rampFromTable(at("delayWrite_2", "gain"), 217)),  // G3: P4 rotor level
    rotarySpeedSteps(kCoefficients, "lfo_1", false),        // G4: P5 horn slow
    rotarySpeedSteps(kCoefficients, "lfo_1", true),         // G5: P6 horn fast
    rotaryAccelerationSteps(kCoefficients, "lfo_1"),        // G6: P7 horn acceleration
    group(rampFromTable(at("delayWrite_1", "gain"), 217)),  // G7: P8 horn level
    group(rampFromTable(at("lfo_1", "gain6"), 217), rampFromTable(at("lfo_1", "gain10"), 217),
          rampFromTable(at("lfo_1", "offset4"), 187), rampFromTable(at("lfo_1", "offset7"), 187)),  // G8: P9 AM depth
    group(storeAndCallByHalf(kRotarySpeedSwitch, 10, 11)),                                          // G9: P11 speed
    group(loadAndCall(P(1), 0), loadAndCall(P(5), 4)),                                              // G10: slow
    group(loadAndCall(P(2), 1), loadAndCall(P(6), 5)),                                              // G11: fast
    group(ramp16FromTable(kLeftShelf.b0, 198), ramp16FromTable(kRightShelf.b0, 198)),               // G12: P17
    highGainStepsMuting({at("gain_5", "gain"), at("gain_6", "gain")}, std::array{kLeftShelf, kRightShelf}),  // G13: P18
    levelSteps(kWrapper),                                                                                    // G14: P20
    group(set16(kRotor.gain2, 32767), set16(kHorn.gain2, 32767), waitTicks(2)));  // G15: init

// The fourth argument is the group that a change runs, so parameter 17 runs G12. Parameter numbers
// have gaps, which is why each entry carries its own.
constexpr auto kParameters = parameters(
    std::array{NumberedParameter{1, parameter(0, 127, 6, 0)}, NumberedParameter{2, parameter(0, 127, 113, 1)},
               NumberedParameter{3, parameter(0, 127, 24, 2, 1)}, NumberedParameter{4, parameter(0, 127, 127, 3)},
               NumberedParameter{5, parameter(0, 127, 17, 4)}, NumberedParameter{6, parameter(0, 127, 120, 5)},
               NumberedParameter{7, parameter(0, 127, 88, 6, 1)}, NumberedParameter{8, parameter(0, 127, 64, 7)},
               NumberedParameter{9, parameter(0, 127, 96, 8)}, NumberedParameter{11, parameter(0, 127, 0, 9)},
               NumberedParameter{17, parameter(0, 127, 64, 12)}, NumberedParameter{18, parameter(0, 127, 64, 13)},
               NumberedParameter{20, parameter(0, 127, 127, 14)}});

}  // namespace

// The 15 selects the init group G15. The header has to be included above, since its extern
// declaration gives this constexpr object external linkage.
constexpr InsertionTypeDescriptor descriptor =
    describe(0x01, 0x22, "Rotary", kCoefficients, kRotaryDelayOffsets, kParameters, kSteps.steps, kSteps.groups, {}, 15,
             &Program::create);

}  // namespace gs88::insertion_types::type_0122_Rotary
