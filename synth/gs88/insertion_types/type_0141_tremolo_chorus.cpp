/*
 * Runs a two-stage chorus and then a tremolo whose left and right gains can be out of phase. A
 * mono mix feeds the first delay line, read by taps 1 and 2. Each of those outputs is added to one
 * dry side and written to a second-stage line, read by tap 3 for the left and tap 4 for the right.
 * Each side sums its two taps, applies its tremolo gain, and mixes in the dry signal before its
 * shelves. Both LFO phases survive reset and keep moving in silence, unlike the audio registers.
 */
#include "synth/gs88/insertion_types/type_0141_tremolo_chorus.hpp"

#include "synth/gs88/insertion_types/closing_steps.hpp"
#include "synth/gs88/insertion_types/insertion_blocks.hpp"
#include "synth/gs88/insertion_types/standard_entries.hpp"

namespace gs88::insertion_types::type_0141_TremoloChorus {
namespace {

using namespace gs88::descriptor;

// Writes the same offset pair for both reads of a tap, so they differ just by the bases in
// kDelayOffsets. The depth pair 1, -125 counts as 256 + 131 = 387, since the low byte is taken as
// unsigned.
#define GS88_CHORUS_TAP(tap, high, low)                                                                       \
    coef(tap ".offset", high), coef(tap ".offsetLow", low), coef(tap ".gain", 1), coef(tap ".gainLow", -125), \
        coef(tap ".offset2", high), coef(tap ".offset2Low", low), coef(tap ".gain2", 32)

// The chorus offsets are single bytes in which 128 would be a full turn: tap 2 runs at 64, half a
// cycle from tap 1, tap 3 at 32, a quarter, and tap 4 at 96, three quarters. The tap offsets 64, 0
// and 96, 0 are not long delays but the places of the second and third lines, 64 * 256 = 16384 and
// 96 * 256 = 24576.
constexpr auto kCoefficients = withWrapper(std::array{coef("mix_1.gain", 64),
                                                      coef("mix_1.gain2", 64),
                                                      coef("gain_1.gain", 127),
                                                      GS88_DC_BLOCKER_ENTRIES("dcBlocker_1"),
                                                      coef("delayWrite_1.gain", 32),
                                                      coef("lfo_1.unity", 32),
                                                      coef("lfo_1.rate", 1),
                                                      coef("lfo_1.rateLow", -42),
                                                      coef("lfo_1.gain", -128),
                                                      GS88_CHORUS_TAP("interpTap_1", 0, 51),
                                                      coef("delayWrite_2.gain", 32),
                                                      coef("delayWrite_2.gain2", 32),
                                                      coef("lfo_1.gain2", 32),
                                                      coef("lfo_1.offset", 64),
                                                      coef("lfo_1.gain3", -128),
                                                      GS88_CHORUS_TAP("interpTap_2", 0, 51),
                                                      coef("delayWrite_3.gain", 32),
                                                      coef("delayWrite_3.gain2", 32),
                                                      coef("lfo_1.gain4", 32),
                                                      coef("lfo_1.offset2", 32),
                                                      coef("lfo_1.gain5", -128),
                                                      GS88_CHORUS_TAP("interpTap_3", 64, 0),
                                                      coef("interpTap_3.gain3", 32),
                                                      coef("lfo_1.gain6", 32),
                                                      coef("lfo_1.offset3", 96),
                                                      coef("lfo_1.gain7", -128),
                                                      GS88_CHORUS_TAP("interpTap_4", 96, 0),
                                                      coef("interpTap_4.gain3", 32),
                                                      coef("lfo_2.unity", 32),
                                                      coef("lfo_2.rate", 12),
                                                      coef("lfo_2.rateLow", 126),
                                                      coef("lfo_2.gain", -128),
                                                      coef("mix_2.gain", 32),
                                                      coef("mix_2.gain2", 32),
                                                      coef("lfo_2.gain2", 87),
                                                      coef("lfo_2.offset", 20),
                                                      coef("gain_2.gain", 32),
                                                      coef("mix_3.gain", 0),
                                                      coef("mix_3.gain2", 127),
                                                      GS88_FLAT_SHELF_ENTRIES("shelfPair_1"),
                                                      coef("lfo_2.gain3", 32),
                                                      coef("lfo_2.offset2", 28),
                                                      coef("lfo_2.offset2Low", 112),
                                                      coef("lfo_2.gain4", -128),
                                                      coef("mix_4.gain", 32),
                                                      coef("mix_4.gain2", 32),
                                                      coef("lfo_2.gain5", 87),
                                                      coef("lfo_2.offset3", 20),
                                                      coef("gain_3.gain", 32),
                                                      coef("mix_5.gain", 0),
                                                      coef("mix_5.gain2", 127),
                                                      GS88_FLAT_SHELF_ENTRIES("shelfPair_2")});

#undef GS88_CHORUS_TAP

// Three lines share one delay memory, starting at 0, 16384 and 24576. The tap bases are 1 and 0
// throughout, so a tap's line is chosen by its offset coefficients. Moving a write position here
// therefore also means changing the matching offset of tap 3 or tap 4.
constexpr std::array<DelayOffsetEntry, 11> kDelayOffsets = {{{"delayWrite_1.writePosition", 0},
                                                             {"interpTap_1.secondTapBase", 1},
                                                             {"interpTap_1.secondTapBase2", 0},
                                                             {"delayWrite_2.writePosition", 16384},
                                                             {"interpTap_2.secondTapBase", 1},
                                                             {"interpTap_2.secondTapBase2", 0},
                                                             {"delayWrite_3.writePosition", 24576},
                                                             {"interpTap_3.secondTapBase", 1},
                                                             {"interpTap_3.secondTapBase2", 0},
                                                             {"interpTap_4.secondTapBase", 1},
                                                             {"interpTap_4.secondTapBase2", 0}}};

constexpr int16_t indexOf(const char* instance, const char* member) {
    return coefficientIndex(kCoefficients, instance, member);
}
constexpr CoefficientPair pairOf(const char* instance, const char* member) {
    return pairIndex(kCoefficients, instance, member);
}
constexpr int16_t offsetOf(const char* instance, const char* member) {
    return delayOffsetIndex(kDelayOffsets, instance, member);
}
// For the literal names in sample. consteval guarantees that the search leaves nothing but an
// index in the running code.
consteval int16_t at(const char* instance, const char* member) {
    return indexOf(instance, member);
}
consteval int16_t offsetAt(const char* instance, const char* member) {
    return offsetOf(instance, member);
}

constexpr WrapperIndex kWrapper = wrapperIndex(kCoefficients);
constexpr MonoInputIndex kInput = monoInputIndex(kCoefficients, "mix_1", "gain_1", "dcBlocker_1");

// Listed in the field order of InterpTapIndex. The name arrives as a function parameter, which is
// no constant expression, so the plain constexpr lookups are used in place of at and offsetAt.
constexpr InterpTapIndex tapIndex(const char* tap) {
    return {pairOf(tap, "gain"),
            indexOf(tap, "offset"),
            indexOf(tap, "offsetLow"),
            indexOf(tap, "offset2"),
            indexOf(tap, "offset2Low"),
            indexOf(tap, "gain2"),
            offsetOf(tap, "secondTapBase"),
            offsetOf(tap, "secondTapBase2")};
}
// Entries 0 and 1 are the first stage on the shared mono line. Entries 2 and 3 are the second
// stage, left and right.
constexpr std::array<InterpTapIndex, 4> kTaps = {tapIndex("interpTap_1"), tapIndex("interpTap_2"),
                                                 tapIndex("interpTap_3"), tapIndex("interpTap_4")};
constexpr ShelfPairIndex kLeftShelf = shelfPairIndex(kCoefficients, "shelfPair_1");
constexpr ShelfPairIndex kRightShelf = shelfPairIndex(kCoefficients, "shelfPair_2");

// Reads the byte as signed, as the tremolo level needs: its sum is saturated, so a negative offset
// must really be negative.
int64_t topByte(const CoefficientBlock& b, int16_t i) {
    return static_cast<int64_t>(coef(b, i)) << 17;
}
// For bytes of 128 and up this is 2^25 higher than topByte. In a phase sum that is two full turns
// and wrap24 drops it, but in the saturated tremolo sum it would push the gain to its limit.
int64_t unsignedTopByte(const CoefficientBlock& b, int16_t i) {
    return static_cast<int64_t>(b.coefficients[i]) << 17;
}

// A triangle of the chorus phase scaled and shifted by an unsigned offset byte.
Signal24 shiftedTriangle(const CoefficientBlock& b, int16_t magnitude, int16_t scale, int16_t offset, int32_t p) {
    // Wrapping before the magnitude is taken keeps the triangle whole. With offset 32 the shift is
    // 32 << 17 = 4194304, so a phase of 6000000 goes to 10194304 and wraps to -6582912.
    return sat(mag7(b, magnitude, wrap24(q5(b, scale, p) + unsignedTopByte(b, offset))));
}

// Holds the registers that link one sample to the next. The left side is delayed by a sample at
// its input and the right side at its output, which keeps the two dry signals aligned.
class Program final : public DirectRunProgram<Program> {
public:
    static std::unique_ptr<InsertionProgram> create() { return std::make_unique<Program>(); }

    void process(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory, uint64_t packedInput) override {
        sample<SingleSample>(out, b, memory, packedInput);
    }

    template <class Context>
    [[gnu::always_inline]] void sample(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory,
                                       uint64_t packedInput) {
        const Signal24 r = wrapperInput(b, kWrapper.right, rightInput(packedInput));
        // Not stored yet, because the mono sum, the second line and the left mix in this call all
        // use the older left sample in leftIn_.
        const Signal24 nextLeft = wrapperInput(b, kWrapper.left, leftInput(packedInput));
        const Signal24 d = monoInput(b, kInput, integrator_, leftIn_, r);
        delayWrite<Context>(memory, delayOffset(b, offsetAt("delayWrite_1", "writePosition")),
                            sat(q5(b, at("delayWrite_1", "gain"), d)));
        // Moves both LFOs once, ahead of the first tap, so that the modulation and tremolo values
        // below belong to the same instant.
        advance(b);
        const Signal24 y1 = interpTap(b, memory, kTaps[0], sat(mag7(b, at("lfo_1", "gain"), chorus_)));
        // The second line receives dry left plus the first tap's output, so y1 must be ready
        // before this write. Tap 3 then delays a signal that has already been through the chorus
        // once.
        delayWrite<Context>(memory, delayOffset(b, offsetAt("delayWrite_2", "writePosition")),
                            sat(q7(b, at("delayWrite_2", "gain"), leftIn_) + q7(b, at("delayWrite_2", "gain2"), y1)));
        const Signal24 m2 =
            shiftedTriangle(b, at("lfo_1", "gain3"), at("lfo_1", "gain2"), at("lfo_1", "offset"), chorus_);
        const Signal24 y2 = interpTap(b, memory, kTaps[1], m2);
        // The right-hand counterpart takes r directly, with no register in between, and the second
        // tap in place of the first.
        delayWrite<Context>(memory, delayOffset(b, offsetAt("delayWrite_3", "writePosition")),
                            sat(q7(b, at("delayWrite_3", "gain"), r) + q7(b, at("delayWrite_3", "gain2"), y2)));
        const Signal24 m3 =
            shiftedTriangle(b, at("lfo_1", "gain5"), at("lfo_1", "gain4"), at("lfo_1", "offset2"), chorus_);
        const Signal24 m4 =
            shiftedTriangle(b, at("lfo_1", "gain7"), at("lfo_1", "gain6"), at("lfo_1", "offset3"), chorus_);
        // The left tremolo gain is the triangle of the unshifted phase, scaled by the depth and
        // raised by a fixed level. P6 ramps depth and level together, so changing one without the
        // other would shift the average loudness.
        const Signal24 gl = sat(q7(b, at("lfo_2", "gain2"), sat(mag7(b, at("lfo_2", "gain"), tremolo_))) +
                                topByte(b, at("lfo_2", "offset")));
        // Only the right side is shifted, so P4 sets the phase distance between the sides. The
        // starting pair 28, 112 is 7280, or 7280 / 32768 = 0.222 of a cycle, about 80 degrees. The
        // low byte goes in at bit 9, eight bits below the high one.
        const Signal24 shifted =
            wrap24(q5(b, at("lfo_2", "gain3"), tremolo_) + unsignedTopByte(b, at("lfo_2", "offset2")) +
                   (static_cast<int64_t>(b.coefficients[at("lfo_2", "offset2Low")]) << 9));
        const Signal24 gr = sat(q7(b, at("lfo_2", "gain5"), sat(mag7(b, at("lfo_2", "gain4"), shifted))) +
                                topByte(b, at("lfo_2", "offset3")));
        // The second stage's taps read the second and third lines with the first stage's output added.
        const Signal24 t3 = interpTap(b, memory, kTaps[2], m3, q5(b, at("interpTap_3", "gain3"), y1));
        // y1 counts here directly and also inside t3, which already had it added through the tap's
        // last argument. Changing one of the two gains alters the balance between the stages.
        const Signal24 u = sat(q5(b, at("mix_2", "gain2"), y1) + q5(b, at("mix_2", "gain"), t3));
        // The tremolo gain and gain_2 act on the chorus sum only, so the dry left keeps a steady
        // level. Saturating after each stage holds the value in 24 bits before the next multiply.
        const Signal24 ml = sat(q7(b, at("mix_3", "gain"), leftIn_) +
                                q7(b, at("mix_3", "gain2"), sat(q5(b, at("gain_2", "gain"), sat(m24(gl, u))))));
        out[0] = wrapperOutput(b, kWrapper.left, shelfPair(b, kLeftShelf, leftShelf_, ml));
        // Sends out the right shelf's result from the previous sample, so it has to precede the
        // shelfPair call on rightShelf_ below.
        out[1] = wrapperOutput(b, kWrapper.right, rightShelf_.y1);
        // Uses m4 from the same advance as the other taps, and y2 as the first-stage part,
        // mirroring the left side.
        const Signal24 t4 = interpTap(b, memory, kTaps[3], m4, q5(b, at("interpTap_4", "gain3"), y2));
        const Signal24 v = sat(q5(b, at("mix_4", "gain2"), y2) + q5(b, at("mix_4", "gain"), t4));
        const Signal24 mr = sat(q7(b, at("mix_5", "gain"), r) +
                                q7(b, at("mix_5", "gain2"), sat(q5(b, at("gain_3", "gain"), sat(m24(gr, v))))));
        shelfPair(b, kRightShelf, rightShelf_, mr);
        // Must follow the last use of leftIn_, or the left side would lose its one-sample wait.
        leftIn_ = nextLeft;
    }

    // Needs silent input, cleared registers and a zero nonZeroCount, so a tail still in any of the
    // three lines keeps the program running. The two phases are left out because they move even in
    // silence.
    bool isIdle(const DelayMemory& memory, uint64_t packedInput) const override {
        const int32_t any = leftIn_ | integrator_ | leftShelf_.x1 | leftShelf_.u1 | leftShelf_.y1 | rightShelf_.x1 |
                            rightShelf_.u1 | rightShelf_.y1;
        return packedInput == 0 && any == 0 && memory.nonZeroCount == 0;
    }

    // Advances both LFOs so that chorus and tremolo keep their timing across a pause, and leaves
    // the delay memory untouched.
    void processSilence(int32_t out[2], const CoefficientBlock& b, DelayMemory&) override {
        advance(b);
        writeIdleOutputs(out, b, kWrapper);
    }

    // Assigning a fresh object clears the registers, and both phases are put back so that a reset
    // causes no jump in either modulation. The delay memory belongs to the caller and is not
    // cleared here.
    void reset() override {
        const int32_t p = chorus_;
        const int32_t q = tremolo_;
        *this = Program{};
        chorus_ = p;
        tremolo_ = q;
    }

private:
    // The two oscillators are independent, each with its own rate pair. Both sample and
    // processSilence call this once, which is what makes the phase independent of whether the
    // program was idle.
    void advance(const CoefficientBlock& b) {
        chorus_ = lfoPhase(chorus_, coef(b, at("lfo_1", "unity")), coef(b, at("lfo_1", "rate")),
                           b.coefficients[at("lfo_1", "rateLow")]);
        tremolo_ = lfoPhase(tremolo_, coef(b, at("lfo_2", "unity")), coef(b, at("lfo_2", "rate")),
                            b.coefficients[at("lfo_2", "rateLow")]);
    }

    int32_t chorus_ = 0;   // control registers: the chorus phase p
    int32_t tremolo_ = 0;  // and the tremolo phase q
    // The previous sample's left input, replaced as the last act of sample.
    int32_t leftIn_ = 0;
    int32_t integrator_ = 0;
    ShelfPairState leftShelf_;   // x1 is the left mix output
    ShelfPairState rightShelf_;  // x1 is the right mix output, y1 the right output register
};

constexpr std::array kShelves = {kLeftShelf, kRightShelf};

// Both gains sit after the tremolo and before the dry mix, so a 0 silences the chorus on the two
// sides and lets the dry signal through.
constexpr std::array<CoefficientStep, 2> outputGainSteps(int value) {
    return {rampTo(indexOf("gain_2", "gain"), value), rampTo(indexOf("gain_3", "gain"), value)};
}

// Positions are the group numbers that kParameters refers to. P1 moves only taps 1 and 2: writing
// a table delay into the offsets of taps 3 and 4 would overwrite 16384 and 24576 and point them at
// the first line. Groups 0 and 2, which move delays or depths, take the chorus gain to 0 first and
// back to 32 last. The rate, tremolo and mix groups ramp their values with the chorus still
// sounding.
constexpr auto kSteps = stepProgram(
    join(outputGainSteps(0),
         group(ramp16FromTable(pairOf("interpTap_1", "offset"), 212),
               ramp16FromTable(pairOf("interpTap_1", "offset2"), 212),
               ramp16FromTable(pairOf("interpTap_2", "offset"), 212),
               ramp16FromTable(pairOf("interpTap_2", "offset2"), 212)),
         outputGainSteps(32)),                             // G0: P1 pre-delay
    group(ramp16FromTable(pairOf("lfo_1", "rate"), 183)),  // G1: P2 chorus rate
    join(outputGainSteps(0),
         group(shiftedRight(ramp16FromTable(kTaps[0].gain, 180), 4),
               shiftedRight(ramp16FromTable(kTaps[1].gain, 180), 4),
               shiftedRight(ramp16FromTable(kTaps[2].gain, 180), 4),
               shiftedRight(ramp16FromTable(kTaps[3].gain, 180), 4)),
         outputGainSteps(32)),                                // G2: P3 chorus depth
    group(ramp16FromTable(pairOf("lfo_2", "offset2"), 213)),  // G3: P4 tremolo phase
    group(ramp16FromTable(pairOf("lfo_2", "rate"), 183)),     // G4: P5 tremolo rate
    group(rampFromTable(indexOf("lfo_2", "gain2"), 217), rampFromTable(indexOf("lfo_2", "gain5"), 217),
          rampFromTable(indexOf("lfo_2", "offset"), 187), rampFromTable(indexOf("lfo_2", "offset3"), 187)),  // G5: P6
    group(rampFromTable(indexOf("mix_3", "gain2"), 216), rampFromTable(indexOf("mix_5", "gain2"), 216),
          rampFromTable(indexOf("mix_3", "gain"), 215), rampFromTable(indexOf("mix_5", "gain"), 215)),  // G6: P16
    lowGainSteps(kShelves, {199, 203, 195}),                                                            // G7: P17
    highGainSteps(kWrapper, kShelves, 9),                                                               // G8: P18
    levelSteps(kWrapper));                                                                              // G9: P20

// The last argument selects the step group, and here the groups follow the parameters one to one,
// from P1 with group 0 to P20 with group 9. P16 defaults to 127, the top of its range.
constexpr auto kParameters = parameters(
    std::array{NumberedParameter{1, parameter(0, 127, 16, 0)}, NumberedParameter{2, parameter(0, 127, 8, 1)},
               NumberedParameter{3, parameter(0, 127, 40, 2)}, NumberedParameter{4, parameter(0, 127, 40, 3)},
               NumberedParameter{5, parameter(0, 127, 60, 4)}, NumberedParameter{6, parameter(0, 127, 96, 5)},
               NumberedParameter{16, parameter(0, 127, 127, 6)}, NumberedParameter{17, parameter(0, 127, 64, 7)},
               NumberedParameter{18, parameter(0, 127, 64, 8)}, NumberedParameter{20, parameter(0, 127, 127, 9)}});

}  // namespace

// Ties the tables to the factory function. It is visible to other units because the included
// header declares it extern, while constexpr alone would make it internal.
constexpr InsertionTypeDescriptor descriptor =
    describe(0x01, 0x41, "TremoloChorus", kCoefficients, kDelayOffsets, kParameters, kSteps.steps, kSteps.groups, {},
             -1, &Program::create);

}  // namespace gs88::insertion_types::type_0141_TremoloChorus
