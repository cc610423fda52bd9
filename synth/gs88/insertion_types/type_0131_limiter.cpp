/*
 * Limits a mono signal by multiplying a delayed copy with a gain derived from the undelayed input.
 * For each sample, follow updates the envelope, maps it through a three-segment curve and smooths
 * the result into gain_, which then scales the tapped value on its way to the output stage. The
 * curve's slopes and offsets are coefficients that one parameter replaces as a set, while its
 * breakpoints are not part of any step group here. During silence only the control path runs, so
 * the gain keeps following the envelope.
 */
#include "synth/gs88/insertion_types/type_0131_limiter.hpp"

#include "synth/gs88/insertion_types/closing_steps.hpp"
#include "synth/gs88/insertion_types/look_ahead_dynamics.hpp"
#include "synth/gs88/insertion_types/standard_entries.hpp"

namespace gs88::insertion_types::type_0131_Limiter {
namespace {

using namespace gs88::descriptor;
using namespace look_ahead_dynamics;

// Emits both bytes of a pair by joining string literals, so the name must be a literal: ("offset",
// -2, -71) yields piecewise_1.offset = -2 and piecewise_1.offsetLow = -71. pairAt relies on both
// entries being present.
#define GS88_PIECEWISE_PAIR(name, value, low) coef("piecewise_1." name, value), coef("piecewise_1." name "Low", low)

// In piecewise_1, gain, offset and offset2 form the first breakpoint test, and gain4, offset5 and
// offset6 the second. The remaining entries shape the segments between and beyond them.
constexpr auto kCoefficients = withWrapper(std::array{coef("mix_1.gain", 64),
                                                      coef("mix_1.gain2", 64),
                                                      coef("gain_1.gain", 127),
                                                      GS88_DC_BLOCKER_ENTRIES("dcBlocker_1"),
                                                      coef("delayWrite_1.gain", 32),
                                                      coef("envelope_1.gain", 32),
                                                      coef("envelope_1.gain2", -128),
                                                      coef("envelope_1.gain3", 1),
                                                      coef("envelope_1.gain3Low", 65),
                                                      coef("envelope_1.gain4", 127),
                                                      coef("envelope_1.offset", -3),
                                                      coef("envelope_1.offsetLow", -7),
                                                      coef("envelope_1.offset2", 64),
                                                      coef("envelope_1.gain5", -128),
                                                      coef("envelope_1.gain6", 74),
                                                      coef("envelope_1.gain6Low", 125),
                                                      coef("envelope_1.gain7", -128),
                                                      coef("envelope_1.offset3", 0),
                                                      coef("envelope_1.offset3Low", 8),
                                                      coef("envelope_1.gain8", 0),
                                                      coef("envelope_1.gain8Low", 16),
                                                      coef("piecewise_1.gain", 32),
                                                      GS88_PIECEWISE_PAIR("offset", -2, -71),
                                                      GS88_PIECEWISE_PAIR("offset2", -2, -71),
                                                      GS88_PIECEWISE_PAIR("gain2", 8, 0),
                                                      coef("piecewise_1.gain3", 127),
                                                      GS88_PIECEWISE_PAIR("offset3", 0, 0),
                                                      GS88_PIECEWISE_PAIR("offset4", 0, 0),
                                                      coef("piecewise_1.gain4", 32),
                                                      GS88_PIECEWISE_PAIR("offset5", -13, 52),
                                                      GS88_PIECEWISE_PAIR("offset6", -13, 52),
                                                      GS88_PIECEWISE_PAIR("gain5", 32, 0),
                                                      GS88_PIECEWISE_PAIR("offset7", 0, 0),
                                                      GS88_PIECEWISE_PAIR("offset8", 0, 0),
                                                      GS88_PIECEWISE_PAIR("gain6", 64, 0),
                                                      GS88_PIECEWISE_PAIR("gain7", 64, 0),
                                                      GS88_PIECEWISE_PAIR("offset9", 0, 0),
                                                      GS88_PIECEWISE_PAIR("offset10", 0, 0),
                                                      coef("iir1_1.b0", 42),
                                                      coef("iir1_1.a1", 86),
                                                      coef("gainChain_1.gain", 127),
                                                      coef("gainChain_1.gain2", 32),
                                                      coef("gainChain_1.gain3", 32),
                                                      coef("mix_2.gain", 0),
                                                      coef("mix_2.gain2", 127),
                                                      GS88_FLAT_SHELF_ENTRIES("shelfPair_1"),
                                                      coef("gainChain_2.gain", 94),
                                                      coef("gainChain_3.gain", 94),
                                                      coef("gainChain_2.gain2", 32),
                                                      coef("gainChain_3.gain2", 32)});

#undef GS88_PIECEWISE_PAIR

// The tap lies 120 positions from the write, which sets how far the gain runs ahead of the signal
// it acts on.
constexpr std::array<DelayOffsetEntry, 2> kDelayOffsets = {
    {{"delayWrite_1.writePosition", 0}, {"delayTap_1.tapPosition", 120}}};

// These lookups run during compilation and search the finished table, wrapper entries included, so
// gainCurve and follow carry no string handling at run time.
consteval int16_t at(const char* instance, const char* member) {
    return coefficientIndex(kCoefficients, instance, member);
}
consteval CoefficientPair pairAt(const char* instance, const char* member) {
    return pairIndex(kCoefficients, instance, member);
}
consteval int16_t offsetAt(const char* instance, const char* member) {
    return delayOffsetIndex(kDelayOffsets, instance, member);
}

constexpr WrapperIndex kWrapper = wrapperIndex(kCoefficients);
constexpr FrontIndex kFront = frontIndex(kCoefficients);

// The sum of two offset pairs of the curve at the shifts 15 and 7 (Low bytes unsigned).
int64_t offsetSum(const CoefficientBlock& b, CoefficientPair first, CoefficientPair second) {
    // Worked with the table's first breakpoint: both pairs are (-2, -71), and -71 reads as 185
    // unsigned. The high part is -4 << 15 = -131072, the low part 370 << 7 = 47360, and the sum is
    // -83712.
    return (static_cast<int64_t>(coef(b, first.high) + coef(b, second.high)) << 15) +
           (static_cast<int64_t>(b.coefficients[first.low] + b.coefficients[second.low]) << 7);
}

// The three-segment gain curve on the envelope, each test formed exactly.
Signal24 gainCurve(const CoefficientBlock& b, int32_t e) {
    // The test is negative while the scaled envelope is below 83712 with the table's values. It
    // stays unsaturated, because clipping the sum could move the breakpoint.
    if (q5(b, at("piecewise_1", "gain"), e) +
            offsetSum(b, pairAt("piecewise_1", "offset"), pairAt("piecewise_1", "offset2")) <
        0) {
        // Lowest segment: the slope is applied in two stages, and the inner result saturates
        // before gain3 multiplies it. Only gain2 and the two offsets are stepped by P2; gain3
        // stays as the table sets it.
        return sat(q5(b, at("piecewise_1", "gain3"), sat(w13(b, pairAt("piecewise_1", "gain2"), e))) +
                   offsetSum(b, pairAt("piecewise_1", "offset3"), pairAt("piecewise_1", "offset4")));
    }
    // Relies on the first test having failed. Here both pairs are (-13, 52), so the offset is (-26
    // << 15) + (104 << 7) = -851968 + 13312 = -838656, which puts this breakpoint above the first.
    if (q5(b, at("piecewise_1", "gain4"), e) +
            offsetSum(b, pairAt("piecewise_1", "offset5"), pairAt("piecewise_1", "offset6")) <
        0) {
        return sat(w13(b, pairAt("piecewise_1", "gain5"), e) +
                   offsetSum(b, pairAt("piecewise_1", "offset7"), pairAt("piecewise_1", "offset8")));
    }
    // Top segment, reached when both tests fail. Its slope is split over two pairs whose products
    // are added before saturation: the table's 64 and 64 act as 128, one more than a signed byte
    // can hold.
    return sat(w15(b, pairAt("piecewise_1", "gain7"), e) + w15(b, pairAt("piecewise_1", "gain6"), e) +
               offsetSum(b, pairAt("piecewise_1", "offset9"), pairAt("piecewise_1", "offset10")));
}

class Program final : public DirectRunProgram<Program> {
public:
    static std::unique_ptr<InsertionProgram> create() { return std::make_unique<Program>(); }

    void process(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory, uint64_t packedInput) override {
        sample<SingleSample>(out, b, memory, packedInput);
    }

    // The same body serves any Context, which is passed on to delayWrite alone; process picks
    // SingleSample.
    template <class Context>
    [[gnu::always_inline]] void sample(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory,
                                       uint64_t packedInput) {
        const Signal24 r = wrapperInput(b, kWrapper.right, rightInput(packedInput));
        // Kept aside so that frontEnd and outputStage still find the previous left input in
        // channel_.leftIn; the new one is stored as the last step.
        const Signal24 nextLeft = wrapperInput(b, kWrapper.left, leftInput(packedInput));
        const Signal24 d = frontEnd(b, kFront, channel_, r);
        delayWrite<Context>(memory, delayOffset(b, offsetAt("delayWrite_1", "writePosition")),
                            sat(q5(b, at("delayWrite_1", "gain"), d)));
        // The tap is read after this sample's write.
        const Signal24 tapped = delayRead(memory, delayOffset(b, offsetAt("delayTap_1", "tapPosition")));
        // Uses d rather than the tapped value, and runs before the product so that the gain
        // applied below is this sample's.
        follow(b, d);
        // The product passes three gains, with saturation after each one. Folding them into a
        // single factor would change the result whenever an inner stage clips. P4 steps gain2 and
        // gain3, while the first gain is left at its table value.
        const Signal24 h = sat(
            q5(b, at("gainChain_1", "gain3"),
               sat(q5(b, at("gainChain_1", "gain2"), sat(q7(b, at("gainChain_1", "gain"), sat(m24(gain_, tapped))))))));
        outputStage(out, b, kFront, kWrapper, channel_, d, h);
        channel_.leftIn = nextLeft;
    }

    // Requires zero input, a silent channel and a delay without non-zero cells, as processSilence
    // outputs none of what they might still hold. The envelope and gain may still be moving at
    // this point.
    bool isIdle(const DelayMemory& memory, uint64_t packedInput) const override {
        return packedInput == 0 && channel_.isSilent() && memory.nonZeroCount == 0;
    }

    void processSilence(int32_t out[2], const CoefficientBlock& b, DelayMemory&) override {
        // Advances the envelope, curve and smoothing with zero input, so the release continues
        // while the audio path is skipped.
        follow(b, 0);
        writeIdleOutputs(out, b, kWrapper);
    }

    // The control registers envelope_ and gain_ are not cleared, so the gain carries on from its
    // last value after a reset.
    void reset() override { channel_ = {}; }

private:
    void follow(const CoefficientBlock& b, int32_t d) {
        // The sign of the detector level chooses attack (zero or above) or release. The curve then
        // reads the envelope just updated, and smoothing comes last, so a jump between curve
        // segments or a change of curve reaches the signal gradually.
        const int64_t v = detectorLevel(b, kFront, envelope_, d);
        envelope_ = v >= 0 ? attack(b, kFront, envelope_, v) : release(b);
        gain_ = smooth(b, kFront, gain_, gainCurve(b, envelope_));
    }

    Signal24 release(const CoefficientBlock& b) const {
        // Adds three parts: the envelope scaled by gain6 and then gain8, a constant, and the mag7
        // term with gain7. The constant is (0 << 5) + (8 >> 3) = 1 per sample with the table's
        // values. P3 steps gain6 and so alters the first part only.
        return sat(w15(b, pairAt("envelope_1", "gain8"), sat(w15(b, pairAt("envelope_1", "gain6"), envelope_))) +
                   (static_cast<int64_t>(coef(b, at("envelope_1", "offset3"))) << 5) +
                   (b.coefficients[at("envelope_1", "offset3Low")] >> 3) +
                   mag7(b, at("envelope_1", "gain7"), envelope_));
    }

    int32_t envelope_ = 0;  // control registers
    int32_t gain_ = 0;
    Channel channel_;
};

// One shelf is handed to both the low and the high gain steps, so P17 and P18 adjust the same
// filter pair.
constexpr std::array kShelves = {kFront.shelf};

// Steps a high and low byte pair of the curve as one 16-bit value, so member must name an entry
// that has a Low partner.
constexpr CoefficientStep curveStep(const char* member, uint16_t table) {
    return ramp16FromTable(pairIndex(kCoefficients, "piecewise_1", member), table);
}

// The position of a group is its index in kParameters. G1 has to replace all the slopes and
// offsets of the curve together, since a partial set would mix segments of different curves.
// Halves that are summed read the same table, as offset9 and offset10 do with 123, so each
// supplies half of the total.
constexpr auto kSteps = stepProgram(
    group(ramp16FromTable(kFront.envScale, 116)),  // G0: P1
    group(curveStep("gain6", 120), curveStep("gain7", 120), curveStep("offset9", 123), curveStep("offset10", 123),
          curveStep("gain5", 119), curveStep("offset7", 122), curveStep("offset8", 122), curveStep("gain2", 118),
          curveStep("offset3", 121), curveStep("offset4", 121)),  // G1: P2 curve set
    group(ramp16FromTable(pairAt("envelope_1", "gain6"), 117)),   // G2: P3
    group(rampFromTable(at("gainChain_1", "gain2"), 55), rampFromTable(at("gainChain_1", "gain3"), 56)),  // G3: P4
    lowGainSteps(kShelves),                                                                               // G4: P17
    highGainStepsMuting({kFront.leftGain2, kFront.rightGain2}, kShelves),                                 // G5: P18
    group(rampFromTable(kFront.leftGain, 188), rampFromTable(kFront.rightGain, 189)),                     // G6: P19
    levelSteps(kWrapper));                                                                                // G7: P20

// The last argument names the step group: P4 carries 3 and therefore runs G3, P20 carries 7 and
// runs G7. P2 and P4 accept only 0 to 3, unlike the others, which span 0 to 127.
constexpr auto kParameters = parameters(
    std::array{NumberedParameter{1, parameter(0, 127, 85, 0)}, NumberedParameter{2, parameter(0, 3, 3, 1)},
               NumberedParameter{3, parameter(0, 127, 16, 2)}, NumberedParameter{4, parameter(0, 3, 0, 3)},
               NumberedParameter{17, parameter(0, 127, 64, 4)}, NumberedParameter{18, parameter(0, 127, 64, 5)},
               NumberedParameter{19, parameter(0, 127, 64, 6)}, NumberedParameter{20, parameter(0, 127, 127, 7)}});

}  // namespace

// Hands over create as a function pointer; each call makes a new Program, so envelope, gain and
// channel state are not shared between instances. The header's extern declaration keeps this
// constant visible to other source files.
constexpr InsertionTypeDescriptor descriptor =
    describe(0x01, 0x31, "Limiter", kCoefficients, kDelayOffsets, kParameters, kSteps.steps, kSteps.groups, {}, -1,
             &Program::create);

}  // namespace gs88::insertion_types::type_0131_Limiter
