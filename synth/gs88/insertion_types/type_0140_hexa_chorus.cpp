/*
 * Folds a stereo input to mono, writes it to one delay line and reads it back through six taps
 * that swing with a shared LFO, then pans the taps to two sides and mixes them with the dry input.
 * Compile-time tables turn coefficient names into indexes, so the sample loop does no name lookup.
 * Parameter changes run step groups that ramp the same coefficients the loop reads. The LFO phase
 * carries on through silence and reset, while the audio registers are cleared by a reset.
 */
#include "synth/gs88/insertion_types/type_0140_hexa_chorus.hpp"

#include "synth/gs88/insertion_types/closing_steps.hpp"
#include "synth/gs88/insertion_types/insertion_blocks.hpp"
#include "synth/gs88/insertion_types/standard_entries.hpp"

namespace gs88::insertion_types::type_0140_Hexa_Chorus {
namespace {

using namespace gs88::descriptor;

// Voice k of 2..6: its LFO phase scale, phase offset pair and magnitude gain, then its tap.
#define GS88_VOICE(scale, phase, phaseHigh, phaseLow, magnitude, tap, high, low)                                      \
    coef("lfo_1." scale, 32), coef("lfo_1." phase, phaseHigh), coef("lfo_1." phase "Low", phaseLow),                  \
        coef("lfo_1." magnitude, -128), coef(tap ".offset", high), coef(tap ".offsetLow", low), coef(tap ".gain", 6), \
        coef(tap ".gainLow", 52), coef(tap ".offset2", high), coef(tap ".offset2Low", low), coef(tap ".gain2", 32)

// Splits one 16-bit weight over two entries, the second with the suffix Low. The low byte is
// written as a signed number but counts as 0 to 255, so 42, -96 stands for 42 * 256 + 160 = 10912.
#define GS88_WEIGHT(mix, member, high, low) coef(mix "." member, high), coef(mix "." member "Low", low)

// The starting bytes agree with the step formulas further down. With a spread of 5, voice 3 sits
// 64 * 5 = 320 samples behind voice 1: its pair 1, -116 is 256 + 140 = 396, against 76. The phase
// offsets are sixths of 32768, such as 21, 85 for 5461 and 64, 0 for 16384, which places the
// voices evenly round the LFO cycle. Lookups go by name, so an entry renamed here must be renamed
// there too.
constexpr auto kCoefficients =
    withWrapper(std::array{coef("mix_1.gain", 64),
                           coef("mix_1.gain2", 64),
                           coef("gain_1.gain", 127),
                           GS88_DC_BLOCKER_ENTRIES("dcBlocker_1"),
                           coef("delayWrite_1.gain", 32),
                           coef("lfo_1.unity", 32),
                           coef("lfo_1.rate", 1),
                           coef("lfo_1.rateLow", -42),
                           coef("lfo_1.gain", -128),
                           coef("interpTap_1.offset", 0),
                           coef("interpTap_1.offsetLow", 76),
                           coef("interpTap_1.gain", 6),
                           coef("interpTap_1.gainLow", 52),
                           coef("interpTap_1.offset2", 0),
                           coef("interpTap_1.offset2Low", 76),
                           coef("interpTap_1.gain2", 32),
                           GS88_VOICE("gain2", "offset", 21, 85, "gain3", "interpTap_2", 0, -20),
                           GS88_VOICE("gain4", "offset2", 42, -86, "gain5", "interpTap_3", 1, -116),
                           GS88_VOICE("gain6", "offset3", 64, 0, "gain7", "interpTap_4", 2, 44),
                           GS88_VOICE("gain8", "offset4", 85, 85, "gain9", "interpTap_5", 2, -52),
                           GS88_VOICE("gain10", "offset5", 106, -86, "gain11", "interpTap_6", 3, 108),
                           GS88_WEIGHT("mix_2", "gain", 0, 3),
                           GS88_WEIGHT("mix_2", "gain2", 53, 64),
                           GS88_WEIGHT("mix_2", "gain3", 42, -96),
                           GS88_WEIGHT("mix_2", "gain4", 21, 96),
                           GS88_WEIGHT("mix_2", "gain5", 10, -64),
                           GS88_WEIGHT("mix_2", "gain6", 0, 32),
                           coef("gain_2.gain", 32),
                           coef("mix_3.gain", 127),
                           coef("mix_3.gain2", 127),
                           GS88_FLAT_SHELF_ENTRIES("shelfPair_1"),
                           GS88_WEIGHT("mix_4", "gain", 0, 32),
                           GS88_WEIGHT("mix_4", "gain2", 10, -64),
                           GS88_WEIGHT("mix_4", "gain3", 21, 96),
                           GS88_WEIGHT("mix_4", "gain4", 42, -96),
                           GS88_WEIGHT("mix_4", "gain5", 53, 64),
                           GS88_WEIGHT("mix_4", "gain6", 63, -32),
                           coef("gain_3.gain", 32),
                           coef("mix_5.gain", 127),
                           coef("mix_5.gain2", 127),
                           GS88_FLAT_SHELF_ENTRIES("shelfPair_2")});

#undef GS88_VOICE
#undef GS88_WEIGHT

// The write position and the taps share one line that starts at 0. Each tap has two bases one
// sample apart, 1 and 0, for its two reads. The distance between voices comes from the offset
// coefficients and not from this table.
constexpr std::array<DelayOffsetEntry, 13> kDelayOffsets = {{{"delayWrite_1.writePosition", 0},
                                                             {"interpTap_1.secondTapBase", 1},
                                                             {"interpTap_1.secondTapBase2", 0},
                                                             {"interpTap_2.secondTapBase", 1},
                                                             {"interpTap_2.secondTapBase2", 0},
                                                             {"interpTap_3.secondTapBase", 1},
                                                             {"interpTap_3.secondTapBase2", 0},
                                                             {"interpTap_4.secondTapBase", 1},
                                                             {"interpTap_4.secondTapBase2", 0},
                                                             {"interpTap_5.secondTapBase", 1},
                                                             {"interpTap_5.secondTapBase2", 0},
                                                             {"interpTap_6.secondTapBase", 1},
                                                             {"interpTap_6.secondTapBase2", 0}}};

constexpr int16_t indexOf(const char* instance, const char* member) {
    return coefficientIndex(kCoefficients, instance, member);
}
constexpr CoefficientPair pairOf(const char* instance, const char* member) {
    return pairIndex(kCoefficients, instance, member);
}
// Being consteval, this forces the name search to happen at compile time wherever sample uses it.
// It accepts only constant arguments, so code that takes the name from a loop or a parameter has
// to use indexOf or pairOf.
consteval int16_t at(const char* instance, const char* member) {
    return indexOf(instance, member);
}

constexpr WrapperIndex kWrapper = wrapperIndex(kCoefficients);
constexpr int16_t kWriteOffset = delayOffsetIndex(kDelayOffsets, "delayWrite_1", "writePosition");
constexpr MonoInputIndex kInput = monoInputIndex(kCoefficients, "mix_1", "gain_1", "dcBlocker_1");

constexpr std::array<const char*, 6> kTapNames = {"interpTap_1", "interpTap_2", "interpTap_3",
                                                  "interpTap_4", "interpTap_5", "interpTap_6"};

// Fills each entry by position, so the order here must follow the fields of InterpTapIndex. The
// result is stored in kTaps, where sample picks a tap by voice number.
constexpr std::array<InterpTapIndex, 6> tapIndexes() {
    std::array<InterpTapIndex, 6> taps{};
    for (size_t k = 0; k < taps.size(); ++k) {
        const char* tap = kTapNames[k];
        taps[k] = {pairOf(tap, "gain"),
                   indexOf(tap, "offset"),
                   indexOf(tap, "offsetLow"),
                   indexOf(tap, "offset2"),
                   indexOf(tap, "offset2Low"),
                   indexOf(tap, "gain2"),
                   delayOffsetIndex(kDelayOffsets, tap, "secondTapBase"),
                   delayOffsetIndex(kDelayOffsets, tap, "secondTapBase2")};
    }
    return taps;
}
constexpr std::array<InterpTapIndex, 6> kTaps = tapIndexes();

// Voices 2..6: the phase scale, the phase offset pair and the magnitude gain of each voice's triangle.
struct VoicePhaseIndex {
    int16_t scale;
    // The high byte is added at bit 17 and the low byte at bit 9, so a pair value of 32768 would
    // be one full turn of the 24-bit phase.
    CoefficientPair offset;
    int16_t magnitude;
};
// Entry k - 1 belongs to voices[k], because voice 1 uses the LFO phase as it is and needs no
// entry. The even-numbered gains scale the phase and the odd-numbered ones scale the magnitude.
// Swapping them would apply -128 to the phase and 32 to the triangle.
constexpr std::array<VoicePhaseIndex, 5> kVoicePhases = {{
    {indexOf("lfo_1", "gain2"), pairOf("lfo_1", "offset"), indexOf("lfo_1", "gain3")},
    {indexOf("lfo_1", "gain4"), pairOf("lfo_1", "offset2"), indexOf("lfo_1", "gain5")},
    {indexOf("lfo_1", "gain6"), pairOf("lfo_1", "offset3"), indexOf("lfo_1", "gain7")},
    {indexOf("lfo_1", "gain8"), pairOf("lfo_1", "offset4"), indexOf("lfo_1", "gain9")},
    {indexOf("lfo_1", "gain10"), pairOf("lfo_1", "offset5"), indexOf("lfo_1", "gain11")},
}};

constexpr std::array<const char*, 6> kWeightNames = {"gain", "gain2", "gain3", "gain4", "gain5", "gain6"};

// Position k is voice k + 1. The voices array in sample and kLeftStep in panSteps use the same
// order, so the three must change together.
constexpr std::array<CoefficientPair, 6> weightIndexes(const char* mix) {
    std::array<CoefficientPair, 6> weights{};
    for (size_t k = 0; k < weights.size(); ++k) weights[k] = pairOf(mix, kWeightNames[k]);
    return weights;
}
constexpr std::array<CoefficientPair, 6> kLeftWeights = weightIndexes("mix_2");
constexpr std::array<CoefficientPair, 6> kRightWeights = weightIndexes("mix_4");
constexpr ShelfPairIndex kLeftShelf = shelfPairIndex(kCoefficients, "shelfPair_1");
constexpr ShelfPairIndex kRightShelf = shelfPairIndex(kCoefficients, "shelfPair_2");

// One side's pan of the six voices, through its output gain.
Signal24 pan(const CoefficientBlock& b, const std::array<CoefficientPair, 6>& weights, int16_t gain,
             const std::array<int32_t, 6>& voices) {
    // The 64-bit sum lets the six products add up without overflow, and saturating once at the end
    // lets large terms of opposite sign cancel first.
    int64_t sum = 0;
    for (size_t k = 0; k < voices.size(); ++k) sum += w15(b, weights[k], voices[k]);
    return sat(q5(b, gain, sat(sum)));
}

// Keeps the audio state between samples. The two sides wait one sample at opposite ends: the left
// input is held in leftIn_ before the mix, the right result in rightShelf_.y1 after it, so the dry
// left and right stay in step.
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
        // Kept aside until the end of the sample, since the mono sum and the left mix below still
        // need the previous left value in leftIn_.
        const Signal24 nextLeft = wrapperInput(b, kWrapper.left, leftInput(packedInput));
        const Signal24 d = monoInput(b, kInput, integrator_, leftIn_, r);
        delayWrite<Context>(memory, delayOffset(b, kWriteOffset), sat(q5(b, at("delayWrite_1", "gain"), d)));
        // The phase moves once, before the first tap, so that the six voices work from the same
        // phase value.
        advance(b);
        std::array<int32_t, 6> voices{};
        voices[0] = interpTap(b, memory, kTaps[0], sat(mag7(b, at("lfo_1", "gain"), phase_)));
        for (size_t k = 1; k < voices.size(); ++k) {
            const VoicePhaseIndex& v = kVoicePhases[k - 1];
            // The sum has to wrap and not saturate, or the triangle would flatten at the end of
            // the range. For voice 4 the offset is 16384 << 9 = 8388608. A phase of 4000000
            // becomes 12388608, which wraps to -4388608. Its magnitude is as far from full scale
            // as the unshifted one is from zero, so the voice runs opposite to voice 1.
            const Signal24 shifted =
                wrap24(q5(b, v.scale, phase_) + (static_cast<int64_t>(b.coefficients[v.offset.high]) << 17) +
                       (static_cast<int64_t>(b.coefficients[v.offset.low]) << 9));
            voices[k] = interpTap(b, memory, kTaps[k], sat(mag7(b, v.magnitude, shifted)));
        }
        const Signal24 wl = pan(b, kLeftWeights, at("gain_2", "gain"), voices);
        const Signal24 ml = sat(q7(b, at("mix_3", "gain"), leftIn_) + q7(b, at("mix_3", "gain2"), wl));
        out[0] = wrapperOutput(b, kWrapper.left, shelfPair(b, kLeftShelf, leftShelf_, ml));
        // Takes what the right shelf stored on the previous sample. Moving this below the right
        // shelfPair call would remove the right side's one-sample wait and put it ahead of the
        // left.
        out[1] = wrapperOutput(b, kWrapper.right, rightShelf_.y1);
        const Signal24 wr = pan(b, kRightWeights, at("gain_3", "gain"), voices);
        shelfPair(b, kRightShelf, rightShelf_, sat(q7(b, at("mix_5", "gain"), r) + q7(b, at("mix_5", "gain2"), wr)));
        // Comes last because the new left sample must not reach any mix of the current call.
        leftIn_ = nextLeft;
    }

    // OR-ing the registers gives zero just when each of them is zero, whatever their signs. phase_
    // is left out because it keeps moving in silence and would otherwise hold the program active.
    bool isIdle(const DelayMemory& memory, uint64_t packedInput) const override {
        const int32_t any = leftIn_ | integrator_ | leftShelf_.x1 | leftShelf_.u1 | leftShelf_.y1 | rightShelf_.x1 |
                            rightShelf_.u1 | rightShelf_.y1;
        return packedInput == 0 && any == 0 && memory.nonZeroCount == 0;
    }

    // Stands in for sample while nothing sounds. It still advances the LFO, so the chorus resumes
    // at the phase it would have reached by running on.
    void processSilence(int32_t out[2], const CoefficientBlock& b, DelayMemory&) override {
        advance(b);
        writeIdleOutputs(out, b, kWrapper);
    }

    // Replaces the whole object, so a newly added field is cleared without further work here. A
    // field that should survive must be saved and restored as phase_ is.
    void reset() override {
        const int32_t p = phase_;
        *this = Program{};
        phase_ = p;
    }

private:
    void advance(const CoefficientBlock& b) {
        phase_ = lfoPhase(phase_, coef(b, at("lfo_1", "unity")), coef(b, at("lfo_1", "rate")),
                          b.coefficients[at("lfo_1", "rateLow")]);
    }

    int32_t phase_ = 0;  // control register
    int32_t leftIn_ = 0;
    int32_t integrator_ = 0;
    ShelfPairState leftShelf_;   // x1 is the left mix output
    ShelfPairState rightShelf_;  // x1 is the right mix output, y1 the right output register
};

// Written by the step groups from P4, P5 and P6 and read later by the plusRegister and
// stepAndRamp16 steps, so a group must load its register before the steps that use it.
constexpr int16_t kSpread = 30;  // interpreter registers: the pre-delay spread,
constexpr int16_t kDepth = 21;   // the folded depth spread
constexpr int16_t kPan = 29;     // and the pan spread

constexpr std::array kShelves = {kLeftShelf, kRightShelf};

// These two gains scale the panned voices and leave the dry signal alone. Groups that move the
// taps use 0 as their first step and 32 as their last, so the dry sound stays while the voices are
// faded out.
constexpr std::array<CoefficientStep, 2> outputGainSteps(int value) {
    return {rampTo(indexOf("gain_2", "gain"), value), rampTo(indexOf("gain_3", "gain"), value)};
}

// Voices 2 to 6 follow T212 plus 32, 64, ... 160 samples times the spread.
constexpr std::array<CoefficientStep, 10> preDelaySteps() {
    std::array<CoefficientStep, 10> steps{};
    // Both offset pairs of a tap get the same formula, which keeps its two reads one sample apart.
    // For k = 5 the scale is 160 and the steps land in slots 8 and 9, the end of the array.
    for (size_t k = 1; k < kTapNames.size(); ++k) {
        const int scale = static_cast<int>(32 * k);
        steps[2 * (k - 1)] = plusRegister(ramp16FromTable(pairOf(kTapNames[k], "offset"), 212), kSpread, scale);
        steps[2 * (k - 1) + 1] = plusRegister(ramp16FromTable(pairOf(kTapNames[k], "offset2"), 212), kSpread, scale);
    }
    return steps;
}

// Voice 1 at T180 >> 4; each further voice steps the table index by the folded spread times its number.
constexpr std::array<CoefficientStep, 6> depthSteps() {
    std::array<CoefficientStep, 6> steps{};
    steps[0] = shiftedRight(ramp16FromTable(pairOf(kTapNames[0], "gain"), 180), 4);
    // The loop number is the multiplier, so voice 6 moves the table index five times as far as
    // voice 2.
    for (size_t k = 1; k < kTapNames.size(); ++k) {
        steps[k] = stepAndRamp16(pairOf(kTapNames[k], "gain"), 180, kDepth, static_cast<int>(k));
    }
    return steps;
}

// Each voice's left and right weights start at 8192 and move apart by the pan spread in steps of 136.
constexpr std::array<CoefficientStep, 12> panSteps() {
    // Positive steps lean a voice to the left and negative ones to the right. At a spread of 20,
    // voice 2 gets 8192 + 272 * 20 = 13632 on the left and 2752 on the right, so the pair still
    // sums to 16384. The limit of 20 matters: 21 would take voice 6 on the left to 8192 - 408 * 21
    // = -376.
    constexpr std::array<int, 6> kLeftStep = {408, 272, 136, -136, -272, -408};
    std::array<CoefficientStep, 12> steps{};
    for (size_t k = 0; k < kLeftStep.size(); ++k) {
        steps[2 * k] = plusRegister(ramp16To(kLeftWeights[k], 8192), kPan, kLeftStep[k]);
        steps[2 * k + 1] = plusRegister(ramp16To(kRightWeights[k], 8192), kPan, -kLeftStep[k]);
    }
    return steps;
}

// A group's position is its number, used by kParameters and by loadAndCall, so inserting a group
// means renumbering both. P4 and P5 change a spread but not the base value, so their groups load
// P1 or P3 and call groups 0 and 2 to work out the delays or depths again. Those two groups also
// refresh their own register first, so they work from either route.
constexpr auto kSteps = stepProgram(
    join(outputGainSteps(0), group(copyIfAtMost20(P(4), kSpread)), preDelaySteps(), outputGainSteps(32)),   // G0: P1
    group(ramp16FromTable(pairOf("lfo_1", "rate"), 183)),                                                   // G1: P2
    join(outputGainSteps(0), group(storeFolded(P(5), kDepth)), depthSteps(), outputGainSteps(32)),          // G2: P3
    group(copyIfAtMost20(P(4), kSpread), loadAndCall(P(1), 0)),                                             // G3: P4
    join(outputGainSteps(0), group(storeFolded(P(5), kDepth), loadAndCall(P(3), 2)), outputGainSteps(32)),  // G4: P5
    join(group(copyIfAtMost20(P(6), kPan)), panSteps()),                                                    // G5: P6
    group(rampFromTable(indexOf("mix_3", "gain2"), 216), rampFromTable(indexOf("mix_5", "gain2"), 216),
          rampFromTable(indexOf("mix_3", "gain"), 215), rampFromTable(indexOf("mix_5", "gain"), 215)),  // G6: P16
    lowGainSteps(kShelves),                                                                             // G7: P17
    highGainSteps(kWrapper, kShelves, 9),                                                               // G8: P18
    levelSteps(kWrapper));                                                                              // G9: P20

// The arguments of parameter are lowest value, highest value, default and step group. P4 and P6
// stop at 20 to match the range their registers accept, and P5 runs 20 either side of 64.
constexpr auto kParameters = parameters(
    std::array{NumberedParameter{1, parameter(0, 127, 24, 0)}, NumberedParameter{2, parameter(0, 127, 8, 1)},
               NumberedParameter{3, parameter(0, 127, 127, 2)}, NumberedParameter{4, parameter(0, 20, 5, 3)},
               NumberedParameter{5, parameter(44, 84, 66, 4)}, NumberedParameter{6, parameter(0, 20, 16, 5)},
               NumberedParameter{16, parameter(0, 127, 64, 6)}, NumberedParameter{17, parameter(0, 127, 64, 7)},
               NumberedParameter{18, parameter(0, 127, 64, 8)}, NumberedParameter{20, parameter(0, 127, 112, 9)}});

}  // namespace

// The extern declaration in the header gives this constant external linkage. Without that include
// a constexpr variable at namespace scope would be local to this unit.
constexpr InsertionTypeDescriptor descriptor =
    describe(0x01, 0x40, "Hexa Chorus", kCoefficients, kDelayOffsets, kParameters, kSteps.steps, kSteps.groups, {}, -1,
             &Program::create);

}  // namespace gs88::insertion_types::type_0140_Hexa_Chorus
