/*
 * Runs one effect as a fixed chain per sample: both inputs mixed to mono, a compressor, a drive,
 * an amplifier stage, a peaking equaliser and a modulated delay line that gives the left and right
 * outputs their different wet signals. The constexpr tables name each coefficient byte and delay
 * position, and compile-time lookups turn those names into indices, so Program::sample works on
 * plain numbers. Several registers carry a value into the next call, so the statement order in
 * sample and bassDrive is part of the result. Parameter changes never reach Program directly: the
 * step groups rewrite the coefficient block, mostly muting a gain before the coefficients behind
 * it move. Groups call one another by position, which ties kSteps, kOperands and kParameters
 * together.
 */
#include "synth/gs88/insertion_types/type_0405_bass_multi.hpp"

#include <concepts>

#include "synth/gs88/insertion_types/chorus_pair.hpp"
#include "synth/gs88/insertion_types/compressor_section.hpp"
#include "synth/gs88/insertion_types/guitar_multi_entries.hpp"
#include "synth/gs88/insertion_types/modulation_pair.hpp"
#include "synth/gs88/insertion_types/modulation_steps.hpp"
#include "synth/gs88/insertion_types/peaking_equaliser.hpp"

namespace gs88::insertion_types::type_0405_Bass_Multi {
namespace {

using namespace gs88::descriptor;

// The strings are the keys that at, pairAt and the index builders look up, so a renamed entry must
// be renamed at its uses as well. A coefficient two bytes wide takes two entries, the second with
// the suffix Low. The filter entries that start at 0 pass nothing until a step group loads them,
// and gainChain_2.gain at 0 keeps the drive muted until a drive group raises it.
constexpr auto kCoefficients = withWrapper(std::array{GS88_GUITAR_MULTI_COMPRESSOR_ENTRIES,
                                                      coef("dcBlocker_2.gain", 32),
                                                      coef("dcBlocker_2.gain2", 127),
                                                      coef("dcBlocker_2.gain2Low", 192),
                                                      coef("dcBlocker_2.unity", 32),
                                                      coef("dcBlocker_2.k", 255),
                                                      coef("dcBlocker_2.kLow", 128),
                                                      coef("iir1_2.b0", 0),
                                                      coef("iir1_2.b1", 0),
                                                      coef("iir1_2.a1", 0),
                                                      coef("biquad_1.b2", 0),
                                                      coef("biquad_1.b1", 0),
                                                      coef("biquad_1.b0", 0),
                                                      coef("biquad_1.a1", 0),
                                                      coef("biquad_1.a2", 0),
                                                      coef("gainChain_2.gain", 0),
                                                      coef("gainChain_2.gain2", 128),
                                                      coef("gainChain_2.gain3", 128),
                                                      coef("gainChain_2.gain4", 128),
                                                      coef("gainChain_2.gain5", 0),
                                                      coef("gainChain_2.gain6", 0),
                                                      coef("piecewise_1.gain", 127),
                                                      coef("piecewise_1.offset", 192),
                                                      coef("piecewise_1.value", 0),
                                                      coef("offset_1.gain", 64),
                                                      coef("offset_1.offset", 32),
                                                      coef("offset_2.offset", 64),
                                                      coef("offset_2.gain", 128),
                                                      coef("gain_3.gain", 16),
                                                      coef("iir1_3.a1", 0),
                                                      coef("iir1_3.b1", 0),
                                                      coef("iir1_3.b0", 0),
                                                      coef("iir1_4.a1", 0),
                                                      coef("iir1_4.b1", 0),
                                                      coef("iir1_4.b0", 0),
                                                      coef("biquad_2.b2", 0),
                                                      coef("biquad_2.b1", 0),
                                                      coef("biquad_2.b0", 0),
                                                      coef("biquad_2.a1", 0),
                                                      coef("biquad_2.a2", 0),
                                                      coef("biquad_3.b1", 0),
                                                      coef("biquad_3.b1Low", 0),
                                                      coef("biquad_3.b0", 0),
                                                      coef("biquad_3.b0Low", 0),
                                                      coef("biquad_3.b2", 0),
                                                      coef("biquad_3.b2Low", 0),
                                                      coef("biquad_3.a1", 0),
                                                      coef("biquad_3.a1Low", 0),
                                                      coef("biquad_3.a2", 0),
                                                      coef("biquad_3.a2Low", 0),
                                                      coef("gain_4.gain", 0),
                                                      coef("iir1_5.a1", 0),
                                                      coef("iir1_5.b1", 0),
                                                      coef("iir1_5.b0", 0),
                                                      coef("shelfPair_1.b1", 0),
                                                      coef("shelfPair_1.b1Low", 0),
                                                      coef("shelfPair_1.a1", 0),
                                                      coef("mix_3.gain", 64),
                                                      coef("mix_3.gain2", 0),
                                                      coef("mix_4.gain", 0),
                                                      coef("mix_4.gain2", 0),
                                                      coef("shelfPair_1.a12", 0),
                                                      coef("shelfPair_1.b0", 0),
                                                      coef("shelfPair_1.b0Low", 0),
                                                      coef("svf2_1.k", 0),
                                                      coef("svf2_1.kLow", 0),
                                                      coef("svf2_1.unity", 32),
                                                      coef("svf2_1.gain", 127),
                                                      coef("svf2_1.gain2", 128),
                                                      coef("gain_5.gain", 0),
                                                      coef("svf2_1.gain3", 128),
                                                      coef("svf2_1.gain4", 0),
                                                      coef("svf2_1.unity2", 32),
                                                      coef("svf2_1.k2", 0),
                                                      coef("svf2_1.k2Low", 0),
                                                      coef("mix_5.gain", 0),
                                                      coef("mix_5.gain2", 0),
                                                      coef("mix_6.gain", 0),
                                                      coef("mix_6.gain2", 0),
                                                      coef("shelfPair_2.b1", 0),
                                                      coef("shelfPair_2.b1Low", 0),
                                                      coef("shelfPair_2.b0", 0),
                                                      coef("shelfPair_2.b0Low", 0),
                                                      coef("shelfPair_2.a1", 0),
                                                      coef("shelfPair_2.a1Low", 0),
                                                      coef("shelfPair_2.b12", 0),
                                                      coef("shelfPair_2.b12Low", 0),
                                                      coef("shelfPair_2.b02", 0),
                                                      coef("shelfPair_2.b02Low", 0),
                                                      coef("shelfPair_2.a12", 0),
                                                      coef("shelfPair_2.a12Low", 0),
                                                      coef("svf2_2.gain", 0),
                                                      coef("svf2_2.gain2", 0),
                                                      coef("svf2_2.k", 0),
                                                      coef("svf2_2.unity", 32),
                                                      coef("svf2_2.gain3", 0),
                                                      coef("svf2_2.gain4", 0),
                                                      coef("svf2_2.gain5", 32),
                                                      coef("svf2_2.unity2", 32),
                                                      coef("svf2_2.k2", 0),
                                                      coef("mix_7.gain", 32),
                                                      coef("mix_7.gain2", 0),
                                                      coef("gain_6.gain", 0),
                                                      coef("gain_7.gain", 0),
                                                      coef("gain_8.gain", 64),
                                                      coef("gain_8.gain2", 64),
                                                      coef("mix_8.gain", 0),
                                                      coef("mix_8.gain2", 127),
                                                      coef("dcBlocker_3.gain", 32),
                                                      coef("dcBlocker_3.gain2", 127),
                                                      coef("dcBlocker_3.gain2Low", 192),
                                                      coef("dcBlocker_3.unity", 32),
                                                      coef("dcBlocker_3.k", 255),
                                                      coef("dcBlocker_3.kLow", 128),
                                                      coef("iir1_6.b0", 126),
                                                      coef("iir1_6.b1", 130),
                                                      coef("iir1_6.a1", 123),
                                                      GS88_GUITAR_MULTI_MODULATION_LFO_ENTRIES,
                                                      coef("mix_9.gain", 127),
                                                      coef("mix_9.gain2", 0),
                                                      coef("lfo_1.value", 64),
                                                      coef("lfo_1.valueLow", 0),
                                                      GS88_GUITAR_MULTI_SECOND_TAP_ENTRIES,
                                                      coef("mix_10.gain", 127),
                                                      coef("mix_10.gain2", 0)});
// Two delay lines share one memory. The modulation line is written at 0 and the compressor's at
// 12288, with the compressor's tap 12338 - 12288 = 50 positions further on. Modulation reads have
// to stay below offset 12288, or they land among the compressor's samples. Each interpolating tap
// has two bases one position apart.
constexpr std::array<DelayOffsetEntry, 7> kDelayOffsets = {{{"delayTap_1.tapPosition", 12338},
                                                            {"delayWrite_1.writePosition", 12288},
                                                            {"delayWrite_2.writePosition", 0},
                                                            {"interpTap_1.secondTapBase", 1},
                                                            {"interpTap_1.secondTapBase2", 0},
                                                            {"interpTap_2.secondTapBase", 1},
                                                            {"interpTap_2.secondTapBase2", 0}}};

// Being consteval, the name search ends at compile time and the audio path holds just the
// resulting number.
consteval int16_t at(const char* instance, const char* member) {
    return coefficientIndex(kCoefficients, instance, member);
}
// For coefficients split over two entries, such as biquad_3.b0 with biquad_3.b0Low. A single-byte
// coefficient goes through at instead; the q5 and q7 terms take the one kind and the w13 and w15
// terms the other.
consteval CoefficientPair pairAt(const char* instance, const char* member) {
    return pairIndex(kCoefficients, instance, member);
}
consteval int16_t offsetAt(const char* instance, const char* member) {
    return delayOffsetIndex(kDelayOffsets, instance, member);
}

constexpr WrapperIndex kWrapper = wrapperIndex(kCoefficients);
// The three dcBlocker instances share code but sit at different points: before the compressor,
// between compressor and drive, and ahead of the modulation line. Each has its own integrator in
// Program, and mixing up index and integrator would still compile.
constexpr DcBlockerIndex kInputDc = dcBlockerIndex(kCoefficients, "dcBlocker_1");
constexpr DcBlockerIndex kDriveDc = dcBlockerIndex(kCoefficients, "dcBlocker_2");
constexpr DcBlockerIndex kModulationDc = dcBlockerIndex(kCoefficients, "dcBlocker_3");
constexpr CompressorIndex kCompressor = compressorIndex(kCoefficients, kDelayOffsets);
// Joins three instances into one index because shapeDrive evaluates them together as a single
// level-dependent curve.
constexpr DriveShaperIndex kShaper = driveShaperIndex(kCoefficients, "piecewise_1", "offset_1", "offset_2");
constexpr PeakingEqualiserIndex kEqualiser = peakingEqualiserIndex(kCoefficients, "shelfPair_2", "svf2_2", "mix_7");
// Both taps take their movement from the one oscillator lfo_1 and read the same line, so the left
// and right wet signals differ by their tap settings alone.
constexpr ModulationPairIndex kModulation =
    modulationPairIndex(kCoefficients, kDelayOffsets, "lfo_1", "interpTap_1", "interpTap_2");

// A first-order section with byte coefficients: b0 and b1 on this and the previous input, a1 on the previous
// output, each at the scale the section gives it.
struct FirstOrderIndex {
    int16_t b0, b1, a1;
};

// The braces fill b0, b1 and a1 in declaration order. All three are int16_t, so a swapped pair
// would compile and silently exchange two coefficients.
consteval FirstOrderIndex firstOrderIndex(const char* iir) {
    return {at(iir, "b0"), at(iir, "b1"), at(iir, "a1")};
}

// The shifts are template arguments because sections differ in scale: with a coefficient of 64 and
// an input of 1000, a shift of 7 gives 64000 >> 7 = 500, and a shift of 5 gives 2000. The function
// keeps no state; the caller passes the previous input and output and stores the new ones
// afterwards.
template <int B0Shift, int B1Shift, int A1Shift>
Signal24 firstOrder(const CoefficientBlock& b, const FirstOrderIndex& k, Signal24 x, Signal24 x1, Signal24 y1) {
    // Each product is shifted before the sum, so its low bits are dropped separately. Adding first
    // and shifting once would change the lowest bits, and in a recursive section that difference
    // feeds back. Saturation acts on the finished sum.
    return sat(((coef(b, k.b0) * x) >> B0Shift) + ((coef(b, k.b1) * x1) >> B1Shift) +
               ((coef(b, k.a1) * y1) >> A1Shift));
}

constexpr FirstOrderIndex kDriveInput = firstOrderIndex("iir1_2");
constexpr FirstOrderIndex kToneLow = firstOrderIndex("iir1_3");
constexpr FirstOrderIndex kToneHigh = firstOrderIndex("iir1_4");
constexpr FirstOrderIndex kAmplifierInput = firstOrderIndex("iir1_5");
// No group in kSteps names iir1_6, so it works with the bytes given in the table: 126, 130 and
// 123. Read as a signed byte, 130 is -126, the exact opposite of b0, so a constant input cancels
// and only changes pass into the modulation line.
constexpr FirstOrderIndex kLineFilter = firstOrderIndex("iir1_6");

// The bass drive's filter and clipping registers, in the order the chain uses them.
struct DriveState {
    // Neighbouring filters share registers: one filter's past outputs are the next one's past
    // inputs. That saves copies, but a register may only be overwritten once both filters have
    // read it.
    Signal24 e2p;       // iir1_2's previous input
    Signal24 a1, a2;    // iir1_2's outputs one and two calls back (biquad_1's input history)
    Signal24 j1, j2;    // biquad_1's outputs
    Signal24 wp;        // iir1_3's previous input
    Signal24 i3;        // iir1_3's previous output, iir1_4's previous input
    Signal24 i4a, i4b;  // iir1_4's outputs (biquad_2's input history)
    Signal24 k1, k2;    // biquad_2's outputs (biquad_3's input history)
    Signal24 m1, m2;    // biquad_3's outputs

    // An OR of integers is zero only if every operand is zero, so one comparison covers all
    // registers. A sum would not do, since 5 and -5 would cancel.
    bool isSilent() const { return (e2p | a1 | a2 | j1 | j2 | wp | i3 | i4a | i4b | k1 | k2 | m1 | m2) == 0; }
};

// The order is the order of application. The first gain is the one the drive amount moves, g12
// loads the fifth and sixth from table 31, and the second to fourth start at 128.
constexpr std::array<int16_t, 6> kClipping = {at("gainChain_2", "gain"),  at("gainChain_2", "gain2"),
                                              at("gainChain_2", "gain3"), at("gainChain_2", "gain4"),
                                              at("gainChain_2", "gain5"), at("gainChain_2", "gain6")};

// The drive on e2: tone filters, six clipping gains, the level-dependent shaping, then the tone filters after it;
// returns g4. Inline in each of the program's two sample forms, as in a single one.
template <class Context>
[[gnu::always_inline]] inline Signal24 bassDrive(const CoefficientBlock& b, DriveState& s, Signal24 e2,
                                                 const DriveShaperTerms& shaper) {
    // s.a1 still holds the previous output here, which is what the recursive term needs. The same
    // register serves as the biquad's one-call-old input in the next statement.
    const Signal24 a = firstOrder<7, 7, 7>(b, kDriveInput, e2, s.e2p, s.a1);
    const Signal24 j =
        sat(q7(b, at("biquad_1", "b0"), a) + q7(b, at("biquad_1", "b1"), s.a1) + q7(b, at("biquad_1", "b2"), s.a2) +
            q5(b, at("biquad_1", "a1"), s.j1) + q7(b, at("biquad_1", "a2"), s.j2));
    // The history moves only after both a and j exist. Within each pair the older register is
    // written first; storing a1 before a2 would leave the same value in both and lose one step of
    // history.
    s.e2p = e2;
    s.a2 = s.a1;
    s.a1 = a;
    s.j2 = s.j1;
    s.j1 = j;
    Signal24 g = j;
    // Saturating after every stage is what shapes the sound: a peak that hits the limit in one
    // stage stays flattened through the next. Multiplying the six gains together and saturating
    // once would give a different waveform, and a zero in any stage silences those after it.
    for (int16_t stage : kClipping) g = sat(q5(b, stage, g));
    // The shaped signal is scaled down before the tone filters. With gain_3 at its table value of
    // 16, a shaped value of 8000 becomes 8000 * 16 >> 7 = 1000. This node has a matching entry in
    // kBoundedNodes.
    const Signal24 w = boundedSat<Context>(q7(b, at("gain_3", "gain"), shapeDrive<Context>(b, kShaper, g, shaper)));
    // The b terms are shifted by 5 rather than 7, so the same byte weighs four times as much here
    // as in the other first-order sections. The recursive term keeps the shift of 7.
    const Signal24 i3 = firstOrder<5, 5, 7>(b, kToneLow, w, s.wp, s.i3);
    // Takes the new i3 as its input and s.i3 as the previous one, so s.i3 has to stay untouched
    // until this line has run.
    const Signal24 i4 = firstOrder<7, 7, 7>(b, kToneHigh, i3, s.i3, s.i4a);
    const Signal24 k =
        sat(q7(b, at("biquad_2", "b0"), i4) + q5(b, at("biquad_2", "b1"), s.i4a) + q7(b, at("biquad_2", "b2"), s.i4b) +
            q5(b, at("biquad_2", "a1"), s.k1) + q7(b, at("biquad_2", "a2"), s.k2));
    // Unlike the two biquads before it, this one reads two-byte coefficients, which allow finer
    // steps. Its input history is k1 and k2, the output history that biquad_2 has just used.
    const Signal24 m = sat(w13(b, pairAt("biquad_3", "b0"), k) + w13(b, pairAt("biquad_3", "b1"), s.k1) +
                           w15(b, pairAt("biquad_3", "b2"), s.k2) + w13(b, pairAt("biquad_3", "a1"), s.m1) +
                           w15(b, pairAt("biquad_3", "a2"), s.m2));
    // All remaining registers shift together here, after the last filter has read them. As above,
    // the older half of each pair goes first.
    s.wp = w;
    s.i3 = i3;
    s.i4b = s.i4a;
    s.i4a = i4;
    s.k2 = s.k1;
    s.k1 = k;
    s.m2 = s.m1;
    s.m1 = m;
    // gain_4 is the level after the drive. The drive groups move it together with the first
    // clipping gain, in an order picked by driveOrder.
    return sat(q5(b, at("gain_4", "gain"), m));
}

// The bass amplifier simulation: a first-order section, a shelving loop built from shelfPair_1's coefficients and
// svf2_1. Its output is svf2_1's low output, computed from the previous call's state: it reaches the mix one call
// after its input.
struct AmplifierState {
    Signal24 g4p;  // iir1_5's previous input and output
    Signal24 i5;
    Signal24 u;
    Signal24 ys;
    Signal24 low;
    Signal24 band;

    bool isSilent() const { return (g4p | i5 | u | ys | low | band) == 0; }
};

// The low step from the previous call's values; the amplifier's output before scaling.
Signal24 amplifierLow(const CoefficientBlock& b, const AmplifierState& s) {
    // Reads the state and changes nothing, so sample can use the amplifier's output before this
    // call's drive output exists. The same value must then go to amplifierUpdate, which stores it;
    // computing it again after the update would use the new band and run one step ahead.
    return sat(q5(b, at("svf2_1", "unity"), s.low) + w15(b, pairAt("svf2_1", "k"), s.band));
}

// Takes in this call's drive output and prepares the next low step. An input g4 passes through i5,
// m3, m4, h1 and high into band within this call, and the next amplifierLow reads that band: hence
// the delay of one call.
[[gnu::always_inline]] inline void amplifierUpdate(const CoefficientBlock& b, AmplifierState& s, Signal24 g4,
                                                   Signal24 low) {
    const Signal24 i5 = firstOrder<7, 7, 7>(b, kAmplifierInput, g4, s.g4p, s.i5);
    // Both u and m3 use s.ys from the previous call. The loop through shelfPair_1 closes over that
    // register, and without the one-call delay u and ys would each need the other first.
    const Signal24 u = sat(q5(b, at("shelfPair_1", "a1"), s.u) + w15(b, pairAt("shelfPair_1", "b1"), s.ys));
    const Signal24 m3 = sat(q5(b, at("mix_3", "gain"), i5) + q7(b, at("mix_3", "gain2"), s.ys));
    const Signal24 m4 = sat(q7(b, at("mix_4", "gain"), u) + q7(b, at("mix_4", "gain2"), m3));
    const Signal24 ys = sat(w15(b, pairAt("shelfPair_1", "b0"), m4) + q5(b, at("shelfPair_1", "a12"), s.ys));
    // Must read s.band before it is overwritten two statements further on, because the damping
    // term belongs to the previous step.
    const Signal24 h1 = sat(q7(b, at("svf2_1", "gain2"), s.band) + q5(b, at("svf2_1", "gain"), m4));
    // Uses the low value already advanced in this call, while h1 holds the old band. Taking s.low
    // here instead would add a further call of delay to the filter's loop and change its response.
    const Signal24 high = sat(q7(b, at("svf2_1", "gain3"), low) + q7(b, at("svf2_1", "gain4"), h1));
    s.band = sat(q5(b, at("svf2_1", "unity2"), s.band) + w15(b, pairAt("svf2_1", "k2"), high));
    s.low = low;
    s.g4p = g4;
    s.i5 = i5;
    s.u = u;
    s.ys = ys;
}

// The nodes whose coefficients the type fixes or that take a single byte of a parameter: any block the
// type's steps write keeps them in range.
constexpr auto kBoundedNodes =
    joinNodes(wrapperBoundedNodes(kWrapper.left), wrapperBoundedNodes(kWrapper.right),
              compressorBoundedNodes(kCompressor), driveShaperBoundedNodes(kShaper),
              std::array{boundedNode(byteTerm(at("mix_1", "gain"), 7), byteTerm(at("mix_1", "gain2"), 7)),
                         boundedNode(byteTerm(at("gain_3", "gain"), 7)), boundedNode(byteTerm(at("gain_1", "gain"), 7)),
                         boundedNode(byteTerm(at("gain_6", "gain"), 7)),
                         boundedNode(byteTerm(at("gain_8", "gain"), 7), byteTerm(at("gain_8", "gain2"), 7))});

// The single entries of kBoundedNodes match the boundedSat calls on mix_1, gain_3, gain_1, gain_6
// and gain_8. Sums fed by feedback, filter state or larger scales use sat. A new boundedSat node
// needs an entry in that list, with the same shift as in the code.
class Program final : public DirectRunProgram<Program, kBoundedNodes> {
public:
    // The compressor's line and the modulation line, in the order a sample writes them.
    static constexpr std::array<int16_t, 2> kDelayWrites = {kCompressor.writePosition,
                                                            offsetAt("delayWrite_2", "writePosition")};

    static std::unique_ptr<InsertionProgram> create() { return std::make_unique<Program>(); }

    // The one-sample form: under SingleSample the shaper terms are derived from the block passed
    // in, so this path needs no prepareRun before it.
    void process(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory, uint64_t packedInput) override {
        sample<SingleSample>(out, b, memory, packedInput);
    }

    // Derives once what stays constant while the coefficients do. It has to run before the first
    // sample taken under a run context, and again whenever the block changes, or the run continues
    // with the old terms.
    void prepareRun(const CoefficientBlock& b) {
        compressor_.prepareRun(b, kCompressor);
        shaper_ = driveShaperTerms(b, kShaper);
        modulation_.prepareRun(b, kModulation);
    }

    template <class Context>
    [[gnu::always_inline]] void sample(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory,
                                       uint64_t packedInput) {
        // The right input is used at once but the left one call later, so x pairs the current
        // right sample with the previous left one. A left sample arriving in call 10 enters the
        // chain in call 11, together with that call's right sample.
        const Signal24 r = wrapperInput<Context>(b, kWrapper.right, rightInput(packedInput));
        const Signal24 nextLeft = wrapperInput<Context>(b, kWrapper.left, leftInput(packedInput));
        const Signal24 x = boundedSat<Context>(q7(b, at("mix_1", "gain"), leftIn_) + q7(b, at("mix_1", "gain2"), r));
        // The compressor receives two versions of the signal, e after gain_1 and the DC blocker,
        // and the plain mix x. They are separate arguments of the same type, so their order
        // matters.
        const Signal24 e =
            dcBlocker(b, kInputDc, inputIntegrator_, boundedSat<Context>(q7(b, at("gain_1", "gain"), x)));
        // Reads flangerFeedback_ before this call replaces it, so the feedback is one call old.
        // That breaks the circle between the modulation line's input and its output.
        const Signal24 fb7 = sat(q5(b, at("gain_7", "gain"), flangerFeedback_));
        const Signal24 e2 =
            dcBlocker(b, kDriveDc, driveIntegrator_, compressor_.process<Context>(b, kCompressor, memory, e, x));
        // Has to come before amplifierUpdate, which overwrites the low and band registers this
        // step reads.
        const Signal24 low = amplifierLow(b, amplifier_);
        const Signal24 g5 = sat(q5(b, at("gain_5", "gain"), low));
        const Signal24 g4 = bassDrive<Context>(b, drive_, e2, shaperTerms<Context>(b));
        // Weighs the bare drive against the amplifier's output. Since the amplifier runs a call
        // behind, g4 and g5 are not the same moment of the signal.
        const Signal24 n = sat(q5(b, at("mix_5", "gain"), g4) + q5(b, at("mix_5", "gain2"), g5));
        // n carries drive and amplifier together, so these weights, moved by P9, blend both of
        // them against the compressor's output at once. The drive and the amplifier are computed
        // whatever the weights are, so their filters are already up to date when they are faded
        // in.
        const Signal24 v = sat(q5(b, at("mix_6", "gain"), e2) + q5(b, at("mix_6", "gain2"), n));
        // g6 is the dry signal for both outputs and also the source of the modulation line. Group
        // g22 mutes it through gain_6 while the high shelf changes.
        const Signal24 g6 =
            boundedSat<Context>(q7(b, at("gain_6", "gain"), peakingEqualiser(b, kEqualiser, equaliser_, v)));
        // gain_8 weighs the same signal twice.
        const Signal24 g8 = boundedSat<Context>(q7(b, at("gain_8", "gain"), g6) + q7(b, at("gain_8", "gain2"), g6));
        // The feedback weight starts at 0 in the table and g26 raises it. The direct weight of 127
        // passes 127/128 of g8, so 1000 becomes 127000 >> 7 = 992.
        const Signal24 z0 = sat(q7(b, at("mix_8", "gain"), fb7) + q7(b, at("mix_8", "gain2"), g8));
        const Signal24 z3 = dcBlocker(b, kModulationDc, modulationIntegrator_, z0);
        // The filter's two registers live in Program rather than in a state struct. lineIn_ and
        // lineOut_ may only be replaced after this line has used them as the previous input and
        // output.
        const Signal24 z6 = firstOrder<7, 7, 7>(b, kLineFilter, z3, lineIn_, lineOut_);
        lineIn_ = z3;
        lineOut_ = z6;
        // The modulation line takes iir1_6's output itself: no gain byte scales it.
        delayWrite<Context>(memory, delayOffset(b, offsetAt("delayWrite_2", "writePosition")), z6);
        // Runs after the write, so the taps find this call's sample already in the line.
        const ModulationPairOutput y = modulation_.process<Context>(b, kModulation, memory);
        // Only the first tap, the one heard on the left, feeds back; the second goes to the right
        // output alone.
        flangerFeedback_ = y.first;
        // Comes after every use of the amplifier's old state and receives the same low value that
        // went into g5.
        amplifierUpdate(b, amplifier_, g4, low);
        // Left leaves in the call that computes it, while right is held back by one.
        out[0] = wrapperOutput<Context>(b, kWrapper.left,
                                        sat(q7(b, at("mix_9", "gain"), g6) + q7(b, at("mix_9", "gain2"), y.first)));
        // Sends what the previous call stored, so this line must stay ahead of the assignment to
        // rightOut_. Swapping them would remove the right channel's one-call delay.
        out[1] = wrapperOutput<Context>(b, kWrapper.right, rightOut_);
        rightOut_ = sat(q7(b, at("mix_10", "gain"), g6) + q7(b, at("mix_10", "gain2"), y.second));
        // Stored last, since x above needed the older value.
        leftIn_ = nextLeft;
    }

    // True only once nothing audible is left anywhere: no input, no value in a register, no
    // non-zero word in the delay memory. Including rightOut_ keeps a last pending right sample
    // from being dropped. modulation_ is not part of the test because processSilence keeps it
    // moving. A new signal register has to be added both here and in reset.
    bool isIdle(const DelayMemory& memory, uint64_t packedInput) const override {
        return packedInput == 0 &&
               (leftIn_ | rightOut_ | inputIntegrator_ | driveIntegrator_ | modulationIntegrator_ | lineIn_ | lineOut_ |
                flangerFeedback_) == 0 &&
               compressor_.isSilent() && drive_.isSilent() && amplifier_.isSilent() && equaliser_.isSilent() &&
               memory.nonZeroCount == 0;
    }

    // Stands in for process while isIdle holds. The compressor and the modulation still advance,
    // so the sweep is where it would have been when sound returns. The delay memory stays
    // untouched, as it holds nothing but zeros by then.
    void processSilence(int32_t out[2], const CoefficientBlock& b, DelayMemory&) override {
        compressor_.advanceSilence(b, kCompressor);
        modulation_.advance(b, kModulation);
        writeIdleOutputs(out, b, kWrapper);
    }

    // Clears the signal path but leaves modulation_ and shaper_ as they are; shaper_ is filled
    // again by prepareRun. The delay memory is passed into each call and does not belong to this
    // object, so it is not cleared here.
    void reset() override {
        leftIn_ = rightOut_ = inputIntegrator_ = driveIntegrator_ = modulationIntegrator_ = Signal24{};
        lineIn_ = lineOut_ = flangerFeedback_ = Signal24{};
        compressor_.reset();
        drive_ = DriveState{};
        amplifier_ = AmplifierState{};
        equaliser_ = PeakingEqualiserState{};
    }

private:
    template <class Context>
    DriveShaperTerms shaperTerms(const CoefficientBlock& b) const {
        // The choice is made at compile time for each form of sample, so neither carries a test in
        // the audio path. Outside a run shaper_ may be stale, which is why the other branch
        // computes the terms afresh.
        if constexpr (RunContext<Context>) {
            return shaper_;
        } else {
            return driveShaperTerms(b, kShaper);
        }
    }

    Signal24 leftIn_;
    Signal24 rightOut_;  // the right output of the next call
    Signal24 inputIntegrator_;
    CompressorSection compressor_;
    Signal24 driveIntegrator_;
    DriveState drive_;
    AmplifierState amplifier_;
    PeakingEqualiserState equaliser_;
    Signal24 modulationIntegrator_;
    Signal24 lineIn_;  // iir1_6's previous input and output
    Signal24 lineOut_;
    Signal24 flangerFeedback_;  // the previous interpTap_1 output
    ModulationPair modulation_;
    DriveShaperTerms shaper_{};  // the drive's shaper terms for the current run
};

constexpr PeakingBandIndex kBand = kEqualiser.band;
constexpr ShelfPairIndex kShelf = kEqualiser.shelf;
// Needed because V holds whichever parameter triggered the current group. Without this copy, a
// change to P2 or P3 could not bring the drive back to the amount set by P6.
constexpr int16_t kDriveAmount = 34;  // the scratch register holding parameter 6
// A position in kOperands, right behind the band bases. The table behind it has six entries, so
// the next begins at 17 + 6 = 23; a change in the length of kPeakingBandBases moves both.
constexpr int kDriveSelect = 17;      // operands: the band bases, the drive groups by P5, the feedback groups by P15
constexpr int kVoiceSelect = 23;

// A drive change: the drive's gain muted, the change, two ticks, then the drive amount again.
template <size_t N>
constexpr auto driveChange(const std::array<CoefficientStep, N>& change) {
    // With P6 at 48, a change of P2 ramps the drive gain to 0, moves the compressor gains, waits
    // two ticks, puts 48 back into V and calls g2, which raises the drive again. Skipping the copy
    // would make g2 store P2's value as the drive amount.
    return join(std::array{rampTo(at("gainChain_2", "gain"), 0)}, change,
                std::array{waitTicks(2), copyRegister(kDriveAmount, V), call(2)});
}

// Raise the drive gain and lower the level in the order that never overshoots.
constexpr auto driveOrder(uint16_t levelTable, bool levelFirst) {
    // Level and drive are read from different tables by the same amount. Table 32 serves the first
    // drive type and 33 the second, while table 58 sets the drive gain for both.
    const CoefficientStep level = rampFromTable(at("gain_4", "gain"), levelTable);
    const CoefficientStep drive = rampFromTable(at("gainChain_2", "gain"), 58);
    return levelFirst ? group(level, drive) : group(drive, level);
}

// A group's number is its position in this list, so inserting one shifts every call, kOperands and
// kParameters. The larger changes share a pattern: mute, load, restore. g12 silences both output
// levels, loads the drive filters, waits, then restores the compressor mix through g11, the drive
// through g2 and the level through g13 last, so the outputs open on settled filters. g14 mutes
// only the amplifier's share of mix_5 and gives it back through g15. g23 and g28 mute through g24
// and return through g25 and g13.
constexpr auto kSteps = stepProgram(
    group(ramp16FromTable(pairAt("envelope_1", "offset3"), 54)),  // g0: P1
    driveChange(group(ramp16FromTable(pairAt("envelope_1", "gain3"), 53),
                      ramp16FromTable(pairAt("gain_2", "gain"), 53))),           // g1: P2
    group(copyRegister(V, kDriveAmount), switchOver(P(5), V, kDriveSelect, 6)),  // g2: P6 drive
    group(callByTable(at("gainChain_2", "gain"), 58, 4, 5)),                     // g3
    driveOrder(32, true),                                                        // g4
    driveOrder(32, false),                                                       // g5
    group(callByTable(at("gainChain_2", "gain"), 58, 7, 8)),                     // g6
    driveOrder(33, true),                                                        // g7
    driveOrder(33, false),                                                       // g8
    group(),                                                                     // g9
    driveChange(group(rampFromTable(at("gainChain_1", "gain2"), 217))),          // g10: P3
    driveChange(group(rampFromTable(at("mix_2", "gain2"), 106), rampFromTable(at("mix_2", "gain"), 105))),  // g11
    group(rampTo(kWrapper.right.level, 0), rampTo(kWrapper.left.level, 0), rampTo(at("mix_2", "gain2"), 0),
          rampTo(at("mix_2", "gain"), 0), rampFromTable(at("gainChain_2", "gain5"), 31),
          rampFromTable(at("gainChain_2", "gain6"), 31), rampFromTable(at("iir1_2", "b0"), 36),
          rampFromTable(at("iir1_2", "b1"), 37), rampFromTable(at("iir1_2", "a1"), 35),
          rampFromTable(at("biquad_1", "b0"), 18), rampFromTable(at("biquad_1", "b1"), 19),
          rampFromTable(at("biquad_1", "b2"), 20), rampFromTable(at("biquad_1", "a1"), 16),
          rampFromTable(at("biquad_1", "a2"), 17), rampFromTable(at("iir1_3", "b0"), 39),
          rampFromTable(at("iir1_3", "b1"), 40), rampFromTable(at("iir1_3", "a1"), 38),
          rampFromTable(at("iir1_4", "b0"), 42), rampFromTable(at("iir1_4", "b1"), 43),
          rampFromTable(at("iir1_4", "a1"), 41), rampFromTable(at("biquad_2", "b0"), 23),
          rampFromTable(at("biquad_2", "b1"), 24), rampFromTable(at("biquad_2", "b2"), 25),
          rampFromTable(at("biquad_2", "a1"), 21), rampFromTable(at("biquad_2", "a2"), 22),
          ramp16FromTable(pairAt("biquad_3", "b0"), 28), ramp16FromTable(pairAt("biquad_3", "b1"), 29),
          ramp16FromTable(pairAt("biquad_3", "b2"), 30), ramp16FromTable(pairAt("biquad_3", "a1"), 26),
          ramp16FromTable(pairAt("biquad_3", "a2"), 27), waitTicks(2), waitTicks(2), waitTicks(2),
          loadAndCall(P(4), 11), copyRegister(kDriveAmount, V), call(2), loadAndCall(P(20), 13)),  // g12: P5 drive type
    levelSteps(kWrapper),                                                                          // g13: P20
    group(rampTo(at("mix_5", "gain2"), 0), rampFromTable(at("iir1_5", "b0"), 45), rampFromTable(at("iir1_5", "b1"), 46),
          rampFromTable(at("iir1_5", "a1"), 44), rampFromTable(at("mix_4", "gain2"), 48),
          ramp16FromTable(pairAt("shelfPair_1", "b1"), 50), ramp16FromTable(pairAt("shelfPair_1", "b0"), 50),
          rampFromTable(at("mix_3", "gain2"), 47), rampFromTable(at("mix_4", "gain"), 47),
          rampFromTable(at("shelfPair_1", "a1"), 49), rampFromTable(at("shelfPair_1", "a12"), 49),
          rampFromTable(at("svf2_1", "gain4"), 51), ramp16FromTable(pairAt("svf2_1", "k"), 52),
          ramp16FromTable(pairAt("svf2_1", "k2"), 52), rampFromTable(at("gain_5", "gain"), 34), waitTicks(2),
          waitTicks(2), waitTicks(2), waitTicks(2), waitTicks(2), waitTicks(2),
          loadAndCall(P(8), 15)),                                                              // g14: P7 amplifier type
    group(rampFromTable(at("mix_5", "gain2"), 106), rampFromTable(at("mix_5", "gain"), 105)),  // g15: P8 amplifier
    group(rampFromTable(at("mix_6", "gain2"), 106), rampFromTable(at("mix_6", "gain"), 105)),  // g16: P9 drive
    group(ramp16FromTable(kShelf.b0, 198), ramp16FromTable(kShelf.b1, 202),
          ramp16FromTable(kShelf.a1, 194)),   // g17: P10 low gain
    peakingBandSteps(kBand, 11, 19),          // g18: P11 band
    peakingShapeSteps(kBand, 11, 12, 13, 0),  // g19
    group(call(19)),                          // g20: P12 width
    group(call(19)),                          // g21: P13 boost
    group(rampTo(at("gain_6", "gain"), 0), ramp16FromTable(kShelf.b02, 200), ramp16FromTable(kShelf.b12, 204),
          ramp16FromTable(kShelf.a12, 196), rampTo(at("gain_6", "gain"), 127)),  // g22: P14 high gain
    join(std::array{call(24)}, modulationSettingSteps(kCoefficients, "lfo_1", "gain_7"),
         std::array{loadAndCall(P(18), 25), loadAndCall(P(20), 13)}),  // g23: P15 flanger or chorus
    group(rampTo(kWrapper.right.level, 0), rampTo(kWrapper.left.level, 0), rampTo(at("mix_8", "gain"), 0)),  // g24
    group(switchOver(P(15), V, kVoiceSelect, 6)),         // g25: P18 feedback
    group(rampFromTable(at("mix_8", "gain"), 214)),       // g26
    group(ramp16FromTable(pairAt("lfo_1", "rate"), 78)),  // g27: P16 rate
    join(std::array{call(24)}, tapDepthSteps(kCoefficients, "interpTap_1", "interpTap_2"),
         std::array{loadAndCall(P(18), 25), loadAndCall(P(20), 13)}),                             // g28: P17 depth
    group(rampFromTable(at("mix_9", "gain2"), 217), rampFromTable(at("mix_10", "gain2"), 217)));  // g29: P19

// For P5, value 0 leads to g3 and 1 to g6. For P15, value 0 leads to the empty g9 and 1 to g26, so
// feedback is raised only when P15 is 1; otherwise mix_8.gain stays at the 0 that g24 gave it. The
// unused places point to g9, which does nothing.
constexpr auto kOperands =
    join(kPeakingBandBases, std::array<int32_t, 6>{3, 6, 9, 9, 9, 9}, std::array<int32_t, 6>{9, 26, 9, 9, 9, 9});

// Each entry gives lowest value, highest value, default and the group to run: P6 spans 0 to 127,
// starts at 48 and runs g2. Groups 3 to 9, 19, 24 and 26 are absent because only other groups
// reach them. A lookup by P5 or P15 relies on the limit of 1 set here.
constexpr auto kParameters = parameters(
    std::array{NumberedParameter{1, parameter(0, 127, 72, 0)},   NumberedParameter{2, parameter(0, 127, 100, 1)},
               NumberedParameter{3, parameter(0, 127, 75, 10)},  NumberedParameter{4, parameter(0, 1, 1, 11)},
               NumberedParameter{5, parameter(0, 1, 0, 12)},     NumberedParameter{6, parameter(0, 127, 48, 2)},
               NumberedParameter{7, parameter(0, 2, 0, 14)},     NumberedParameter{8, parameter(0, 1, 0, 15)},
               NumberedParameter{9, parameter(0, 1, 1, 16)},     NumberedParameter{10, parameter(0, 127, 66, 17)},
               NumberedParameter{11, parameter(0, 127, 72, 18)}, NumberedParameter{12, parameter(0, 4, 1, 20)},
               NumberedParameter{13, parameter(0, 127, 68, 21)}, NumberedParameter{14, parameter(0, 127, 64, 22)},
               NumberedParameter{15, parameter(0, 1, 0, 23)},    NumberedParameter{16, parameter(0, 127, 5, 27)},
               NumberedParameter{17, parameter(0, 127, 20, 28)}, NumberedParameter{18, parameter(0, 127, 102, 25)},
               NumberedParameter{19, parameter(0, 127, 64, 29)}, NumberedParameter{20, parameter(0, 127, 76, 13)}});

}  // namespace

// Ties the tables, the steps and the factory together under type 04 05. A constexpr object at
// namespace scope has internal linkage by default, so other source files can refer to it only if
// an extern declaration comes first.
constexpr InsertionTypeDescriptor descriptor =
    describe(0x04, 0x05, "Bass Multi", kCoefficients, kDelayOffsets, kParameters, kSteps.steps, kSteps.groups,
             kOperands, -1, &Program::create);

}  // namespace gs88::insertion_types::type_0405_Bass_Multi
