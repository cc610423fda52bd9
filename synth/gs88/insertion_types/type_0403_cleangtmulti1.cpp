/*
 * Runs a mono guitar chain: compressor, equaliser, two modulated taps that split the signal into a
 * left and a right voice, and a feedback delay fed by both. Names in the coefficient and delay
 * offset tables are turned into indices at compile time, and Program::sample reads its gains and
 * positions through them. Parameter changes reach the same coefficients through numbered step
 * groups, which ramp gains down before a disruptive change and up again after it. The left input
 * is used one call late and the right output is delivered one call late, so state carries over
 * between calls.
 */
#include "synth/gs88/insertion_types/type_0403_cleangtmulti1.hpp"

#include "synth/gs88/insertion_types/chorus_pair.hpp"
#include "synth/gs88/insertion_types/compressor_section.hpp"
#include "synth/gs88/insertion_types/guitar_multi_entries.hpp"
#include "synth/gs88/insertion_types/modulation_pair.hpp"
#include "synth/gs88/insertion_types/modulation_steps.hpp"
#include "synth/gs88/insertion_types/peaking_equaliser.hpp"

namespace gs88::insertion_types::type_0403_CleanGtMulti1 {
namespace {

using namespace gs88::descriptor;

// Start values before any step has run. gain_3, gain_6, gain_7 and gain_8 begin at 0, so the
// equalised signal, both modulated voices and the delay stay silent until groups g9, g10 or g16,
// and g18 raise them. The names are also the lookup keys of at() and pairAt(), so a renamed entry
// has to be renamed at each use.
constexpr auto kCoefficients = withWrapper(std::array{GS88_GUITAR_MULTI_COMPRESSOR_ENTRIES,
                                                      coef("shelfPair_1.b1", 0),
                                                      coef("shelfPair_1.b1Low", 0),
                                                      coef("shelfPair_1.b0", 0),
                                                      coef("shelfPair_1.b0Low", 0),
                                                      coef("shelfPair_1.a1", 0),
                                                      coef("shelfPair_1.a1Low", 0),
                                                      coef("shelfPair_1.b12", 0),
                                                      coef("shelfPair_1.b12Low", 0),
                                                      coef("shelfPair_1.b02", 0),
                                                      coef("shelfPair_1.b02Low", 0),
                                                      coef("shelfPair_1.a12", 0),
                                                      coef("shelfPair_1.a12Low", 0),
                                                      coef("svf2_1.gain", 0),
                                                      coef("svf2_1.gain2", 0),
                                                      coef("svf2_1.k", 0),
                                                      coef("svf2_1.unity", 32),
                                                      coef("svf2_1.gain3", 0),
                                                      coef("svf2_1.gain4", 0),
                                                      coef("svf2_1.gain5", 32),
                                                      coef("svf2_1.unity2", 32),
                                                      coef("svf2_1.k2", 0),
                                                      coef("mix_3.gain", 32),
                                                      coef("mix_3.gain2", 0),
                                                      coef("gain_3.gain", 0),
                                                      coef("gain_4.gain", 32),
                                                      coef("gain_5.gain", 0),
                                                      coef("mix_4.gain", 127),
                                                      coef("mix_4.gain2", 0),
                                                      coef("dcBlocker_2.gain", 32),
                                                      coef("dcBlocker_2.gain2", 127),
                                                      coef("dcBlocker_2.gain2Low", 192),
                                                      coef("dcBlocker_2.unity", 32),
                                                      coef("dcBlocker_2.k", 255),
                                                      coef("dcBlocker_2.kLow", 128),
                                                      coef("delayWrite_2.gain", 32),
                                                      GS88_GUITAR_MULTI_MODULATION_LFO_ENTRIES,
                                                      coef("gain_6.gain", 0),
                                                      coef("mix_5.gain", 127),
                                                      coef("mix_5.gain2", 0),
                                                      coef("lfo_1.value", 64),
                                                      coef("lfo_1.valueLow", 0),
                                                      GS88_GUITAR_MULTI_SECOND_TAP_ENTRIES,
                                                      coef("gain_7.gain", 0),
                                                      coef("mix_6.gain", 127),
                                                      coef("mix_6.gain2", 0),
                                                      coef("mix_7.gain", 0),
                                                      coef("mix_7.gain2", 64),
                                                      coef("mix_7.gain3", 64),
                                                      coef("dcBlocker_3.gain", 32),
                                                      coef("dcBlocker_3.gain2", 127),
                                                      coef("dcBlocker_3.gain2Low", 192),
                                                      coef("dcBlocker_3.unity", 32),
                                                      coef("dcBlocker_3.k", 255),
                                                      coef("dcBlocker_3.kLow", 128),
                                                      coef("delayWrite_3.gain", 32),
                                                      coef("mix_8.gain", 0),
                                                      coef("mix_8.gainLow", 0),
                                                      coef("mix_8.gain2", 0),
                                                      coef("mix_8.gain2Low", 0),
                                                      coef("gain_8.gain", 0),
                                                      coef("mix_9.gain", 127),
                                                      coef("mix_9.gain2", 0),
                                                      coef("mix_10.gain", 127),
                                                      coef("mix_10.gain2", 0)});
// All three lines share one delay memory, so a tap that reached another line's write position
// would read that line's signal. The distance from write to tap sets the delay: the compressor's
// tap lies 12320 - 12288 = 32 positions on, the feedback delay's 20224 - 16384 = 3840 until g18
// sets another.
constexpr std::array<DelayOffsetEntry, 9> kDelayOffsets = {{{"delayTap_1.tapPosition", 12320},
                                                            {"delayWrite_1.writePosition", 12288},
                                                            {"delayWrite_2.writePosition", 0},
                                                            {"interpTap_1.secondTapBase", 1},
                                                            {"interpTap_1.secondTapBase2", 0},
                                                            {"interpTap_2.secondTapBase", 1},
                                                            {"interpTap_2.secondTapBase2", 0},
                                                            {"delayTap_2.tapPosition", 20224},
                                                            {"delayWrite_3.writePosition", 16384}}};

// Being consteval, the name search is finished at compile time and sample() only sees a constant
// index.
consteval int16_t at(const char* instance, const char* member) {
    return coefficientIndex(kCoefficients, instance, member);
}
// For values held as an entry plus its Low twin. sample() reads them with w15 and the steps write
// them with ramp16FromTable, whereas at() serves the single entries used with q5 and q7.
consteval CoefficientPair pairAt(const char* instance, const char* member) {
    return pairIndex(kCoefficients, instance, member);
}
// Gives an index into the delay offsets, not the coefficients; it has to go through delayOffset(),
// never through q5 or q7.
consteval int16_t offsetAt(const char* instance, const char* member) {
    return delayOffsetIndex(kDelayOffsets, instance, member);
}

constexpr WrapperIndex kWrapper = wrapperIndex(kCoefficients);
// Each of the three blockers needs its own integrator in Program: kInputDc goes with
// inputIntegrator_, kModulationDc with modulationIntegrator_ and kDelayDc with delayIntegrator_.
// Swapping two would mix the history of different signals.
constexpr DcBlockerIndex kInputDc = dcBlockerIndex(kCoefficients, "dcBlocker_1");
constexpr DcBlockerIndex kModulationDc = dcBlockerIndex(kCoefficients, "dcBlocker_2");
constexpr DcBlockerIndex kDelayDc = dcBlockerIndex(kCoefficients, "dcBlocker_3");
// Takes the offsets as well as the coefficients because the compressor has its own line in the
// delay memory, whose write position Program lists in kDelayWrites.
constexpr CompressorIndex kCompressor = compressorIndex(kCoefficients, kDelayOffsets);
constexpr PeakingEqualiserIndex kEqualiser = peakingEqualiserIndex(kCoefficients, "shelfPair_1", "svf2_1", "mix_3");
constexpr ModulationPairIndex kModulation =
    modulationPairIndex(kCoefficients, kDelayOffsets, "lfo_1", "interpTap_1", "interpTap_2");

// The nodes whose coefficients the type fixes or that take a single byte of a parameter: any block the type's
// steps write keeps them in range.
constexpr auto kBoundedNodes = joinNodes(
    wrapperBoundedNodes(kWrapper.left), wrapperBoundedNodes(kWrapper.right), compressorBoundedNodes(kCompressor),
    std::array{boundedNode(byteTerm(at("mix_1", "gain"), 7), byteTerm(at("mix_1", "gain2"), 7)),
               boundedNode(byteTerm(at("gain_1", "gain"), 7)), boundedNode(byteTerm(at("gain_3", "gain"), 7)),
               boundedNode(byteTerm(at("gain_4", "gain"), 5)), boundedNode(byteTerm(at("delayWrite_2", "gain"), 5)),
               boundedNode(byteTerm(at("delayWrite_3", "gain"), 5))});

// The base class is given the type itself and the list of bounded nodes. That list and the
// boundedSat<Context> calls in sample() belong together: a node may use boundedSat only if it is
// listed in kBoundedNodes, and the others, such as the feedback mixes, keep the plain sat.
class Program final : public DirectRunProgram<Program, kBoundedNodes> {
public:
    // The compressor's line, the modulation line and the feedback delay, in the order a sample writes them.
    static constexpr std::array<int16_t, 3> kDelayWrites = {kCompressor.writePosition,
                                                            offsetAt("delayWrite_2", "writePosition"),
                                                            offsetAt("delayWrite_3", "writePosition")};

    static std::unique_ptr<InsertionProgram> create() { return std::make_unique<Program>(); }

    // One sample on its own, with the SingleSample context and without a prepareRun() before it.
    void process(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory, uint64_t packedInput) override {
        sample<SingleSample>(out, b, memory, packedInput);
    }

    // Only the compressor and the modulation pair have something to prepare for a run; the
    // remaining nodes read their coefficients from b at each sample.
    void prepareRun(const CoefficientBlock& b) {
        compressor_.prepareRun(b, kCompressor);
        modulation_.prepareRun(b, kModulation);
    }

    // The order of statements matters, since several members are read as the previous call left
    // them and overwritten further down. flangerFeedback_ and feedback_ are both read before their
    // update, which puts one call of delay into each loop in addition to its line.
    template <class Context>
    [[gnu::always_inline]] void sample(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory,
                                       uint64_t packedInput) {
        const Signal24 r = wrapperInput<Context>(b, kWrapper.right, rightInput(packedInput));
        // Kept in a local until the end of the call, because the mix below still needs the left
        // input of the call before.
        const Signal24 nextLeft = wrapperInput<Context>(b, kWrapper.left, leftInput(packedInput));
        // Mono from here on: the left input of the previous call meets the right one of this call.
        const Signal24 x = boundedSat<Context>(q7(b, at("mix_1", "gain"), leftIn_) + q7(b, at("mix_1", "gain2"), r));
        const Signal24 e =
            dcBlocker(b, kInputDc, inputIntegrator_, boundedSat<Context>(q7(b, at("gain_1", "gain"), x)));
        // Still the gain_6 output of the previous call; the new one exists only after the taps
        // have been read.
        const Signal24 fb5 = sat(q5(b, at("gain_5", "gain"), flangerFeedback_));
        // The compressor gets both the mix with its DC removed and the untreated mix x, so the two
        // arguments are not interchangeable.
        const Signal24 m = compressor_.process<Context>(b, kCompressor, memory, e, x);
        // gain_3 doubles as the mute for changes of the high shelf: g9 takes it to 0, swaps the
        // shelf's coefficients and brings it back to 127.
        const Signal24 g3 =
            boundedSat<Context>(q7(b, at("gain_3", "gain"), peakingEqualiser(b, kEqualiser, equaliser_, m)));
        // gain_4 stays at its descriptor value 32, so both voices mix the same dry signal.
        const Signal24 g4 = boundedSat<Context>(q5(b, at("gain_4", "gain"), g3));
        // The modulation line's input is the dry signal plus the first voice fed back. mix_4.gain2
        // starts at 0 and is raised only by g14, so there is no feedback unless P10 selects that
        // group.
        const Signal24 z0 = sat(q7(b, at("mix_4", "gain"), g4) + q7(b, at("mix_4", "gain2"), fb5));
        const Signal24 z = dcBlocker(b, kModulationDc, modulationIntegrator_, z0);
        delayWrite<Context>(memory, delayOffset(b, offsetAt("delayWrite_2", "writePosition")),
                            boundedSat<Context>(q5(b, at("delayWrite_2", "gain"), z)));
        // Runs after the write above, so this call's sample is already in the line when the two
        // taps are taken.
        const ModulationPairOutput y = modulation_.process<Context>(b, kModulation, memory);
        const StoredDelayWord t = delayReadStored(memory, delayOffset(b, offsetAt("delayTap_2", "tapPosition")));
        // The right voice takes the second tap, which has no part in the feedback.
        const Signal24 cr = sat(q7(b, at("mix_6", "gain"), g4) +
                                q7(b, at("mix_6", "gain2"), sat(q5(b, at("gain_7", "gain"), y.second))));
        // Stored after gain_6, so muting that gain silences the left voice and also empties the
        // feedback path.
        flangerFeedback_ = sat(q5(b, at("gain_6", "gain"), y.first));
        const Signal24 cl = sat(q7(b, at("mix_5", "gain"), g3) + q7(b, at("mix_5", "gain2"), flangerFeedback_));
        // Left and right voice enter the single delay line at 64 each, half in q7: with cl = cr =
        // 1000 that is 500 + 500 = 1000 before the delay's own feedback is added.
        const Signal24 dv = sat(q7(b, at("mix_7", "gain"), feedback_) + q7(b, at("mix_7", "gain2"), cl) +
                                q7(b, at("mix_7", "gain3"), cr));
        delayWrite<Context>(memory, delayOffset(b, offsetAt("delayWrite_3", "writePosition")),
                            boundedSat<Context>(
                                q5(b, at("delayWrite_3", "gain"), dcBlocker(b, kDelayDc, delayIntegrator_, dv))));
        // A recursive filter over the tap: part of the new word plus part of the previous output.
        // t was read before this call's write to the line.
        const Signal24 f = sat(w15(b, pairAt("mix_8", "gain"), t) + w15(b, pairAt("mix_8", "gain2"), feedback_));
        // The filter's memory is the value after gain_8, so ramping gain_8 to 0 clears the filter
        // as well as the audible delay, while the line keeps its contents.
        feedback_ = sat(q5(b, at("gain_8", "gain"), f));
        out[0] = wrapperOutput<Context>(
            b, kWrapper.left, sat(q7(b, at("mix_9", "gain"), cl) + q7(b, at("mix_9", "gain2"), feedback_)));
        // The right mix was made one call ago, but its wrapper output stage uses the coefficients
        // of this call. It has to be sent before rightOut_ is overwritten below.
        out[1] = wrapperOutput<Context>(b, kWrapper.right, rightOut_);
        rightOut_ = sat(q7(b, at("mix_10", "gain"), cr) + q7(b, at("mix_10", "gain2"), feedback_));
        leftIn_ = nextLeft;
    }

    // Silence may be skipped only when nothing can still sound. The members are joined with OR
    // rather than added, as a sum of 5 and -5 would look like zero. The memory count matters too,
    // because a single nonzero word left in a line could reach a tap later.
    bool isIdle(const DelayMemory& memory, uint64_t packedInput) const override {
        return packedInput == 0 &&
               (leftIn_ | rightOut_ | inputIntegrator_ | modulationIntegrator_ | delayIntegrator_ | flangerFeedback_ |
                feedback_) == 0 &&
               compressor_.isSilent() && equaliser_.isSilent() && memory.nonZeroCount == 0;
    }

    // Valid only while isIdle() holds: signal state and memory are zero and need no update. The
    // compressor and the modulation still move on, so that sound coming back meets them where
    // continuous processing would have left them.
    void processSilence(int32_t out[2], const CoefficientBlock& b, DelayMemory&) override {
        compressor_.advanceSilence(b, kCompressor);
        modulation_.advance(b, kModulation);
        writeIdleOutputs(out, b, kWrapper);
    }

    // modulation_ is not touched, so its movement carries on across a reset, and the delay memory
    // is not cleared here either.
    void reset() override {
        leftIn_ = rightOut_ = Signal24{};
        inputIntegrator_ = modulationIntegrator_ = delayIntegrator_ = 0;
        flangerFeedback_ = feedback_ = 0;
        compressor_.reset();
        equaliser_ = PeakingEqualiserState{};
    }

private:
    // The left input of the previous call, waiting for the right input it is mixed with.
    Signal24 leftIn_;
    Signal24 rightOut_;  // the right output of the next call
    int32_t inputIntegrator_ = 0;
    int32_t modulationIntegrator_ = 0;
    int32_t delayIntegrator_ = 0;
    int32_t flangerFeedback_ = 0;  // the previous gain_6 output
    // Taken after gain_8; serves as the delay's output, its feedback and the memory of the mix_8
    // filter.
    int32_t feedback_ = 0;         // the delay's
    CompressorSection compressor_;
    PeakingEqualiserState equaliser_;
    ModulationPair modulation_;
};

constexpr PeakingBandIndex kBand = kEqualiser.band;
constexpr ShelfPairIndex kShelf = kEqualiser.shelf;
// Base of the table that g12 indexes with P10: 17 + 0 holds 13, the empty group, and 17 + 1 holds
// 14, which sets mix_4.gain2 from P13. It must equal the length of kPeakingBandBases, since
// kOperands appends the voice entries right after them.
constexpr int kVoiceSelect = 17;  // the operands after the equaliser's band bases

// A group's position is its number, used by call(), kOperands and kParameters, so inserting one
// shifts them all; that is why g13 stays although empty. Changes that would be heard follow a
// pattern: g10 and g16 call g11 to mute voices and feedback, write the new setting, reload P13
// through g12 and raise gain_6 and gain_7 to 32. g18 does the same for the delay time with g19 and
// P16. The 16384 added there is the line's write position, as the table gives only the distance.
constexpr auto kSteps = stepProgram(
    group(ramp16FromTable(pairAt("envelope_1", "offset3"), 54)),                                               // g0: P1
    group(ramp16FromTable(pairAt("envelope_1", "gain3"), 53), ramp16FromTable(pairAt("gain_2", "gain"), 53)),  // g1
    group(rampFromTable(at("gainChain_1", "gain2"), 217)),                                                     // g2: P3
    group(rampFromTable(at("mix_2", "gain2"), 106), rampFromTable(at("mix_2", "gain"), 105)),                  // g3: P4
    group(ramp16FromTable(kShelf.b0, 198), ramp16FromTable(kShelf.b1, 202),
          ramp16FromTable(kShelf.a1, 194)),  // g4: P5 low gain
    peakingBandSteps(kBand, 6, 6),           // g5: P6 band
    peakingShapeSteps(kBand, 6, 7, 8, 0),    // g6
    group(call(6)),                          // g7: P7 width
    group(call(6)),                          // g8: P8 boost
    group(rampTo(at("gain_3", "gain"), 0), ramp16FromTable(kShelf.b02, 200), ramp16FromTable(kShelf.b12, 204),
          ramp16FromTable(kShelf.a12, 196), rampTo(at("gain_3", "gain"), 127)),  // g9: P9 high gain
    join(
        std::array{call(11)}, modulationSettingSteps(kCoefficients, "lfo_1", "gain_5"),
        std::array{loadAndCall(P(13), 12), rampTo(at("gain_6", "gain"), 32), rampTo(at("gain_7", "gain"), 32)}),  // g10
    group(rampTo(at("gain_6", "gain"), 0), rampTo(at("gain_7", "gain"), 0), rampTo(at("mix_4", "gain2"), 0)),     // g11
    group(switchOver(P(10), V, kVoiceSelect, 6)),         // g12: P13
    group(),                                              // g13
    group(rampFromTable(at("mix_4", "gain2"), 214)),      // g14
    group(ramp16FromTable(pairAt("lfo_1", "rate"), 78)),  // g15: P11
    join(
        std::array{call(11)}, tapDepthSteps(kCoefficients, "interpTap_1", "interpTap_2"),
        std::array{loadAndCall(P(13), 12), rampTo(at("gain_6", "gain"), 32), rampTo(at("gain_7", "gain"), 32)}),  // g16
    group(rampFromTable(at("mix_5", "gain2"), 217), rampFromTable(at("mix_6", "gain2"), 217)),  // g17: P14
    group(call(19), plus(setDelayOffsetFromTable(offsetAt("delayTap_2", "tapPosition"), 64), 16384),
          loadAndCall(P(16), 20), rampTo(at("gain_8", "gain"), 32)),         // g18: P15 time
    group(rampTo(at("gain_8", "gain"), 0), rampTo(at("mix_7", "gain"), 0)),  // g19
    group(rampFromTable(at("mix_7", "gain"), 184)),                          // g20: P16
    group(ramp16FromTable(pairAt("mix_8", "gain"), 192), ramp16FromTable(pairAt("mix_8", "gain2"), 191)),  // g21
    group(rampFromTable(at("mix_9", "gain2"), 217), rampFromTable(at("mix_10", "gain2"), 217)),            // g22: P18
    levelSteps(kWrapper));                                                                                 // g23: P20

// P10 runs from 0 to 1, so only the first two of the six added entries are selected; the rest
// point to the empty group 13.
constexpr auto kOperands = join(kPeakingBandBases, std::array<int32_t, 6>{13, 14, 13, 13, 13, 13});

// Each entry holds the lowest, highest and initial value and then the group to run. Group numbers
// do not follow parameter numbers: P13 starts g12, P11 g15 and P12 g16. Groups 6, 11, 13, 14 and
// 19 belong to no parameter and run only when other groups call them. Number 19 is not assigned.
constexpr auto kParameters = parameters(
    std::array{NumberedParameter{1, parameter(0, 127, 50, 0)}, NumberedParameter{2, parameter(0, 127, 127, 1)},
               NumberedParameter{3, parameter(0, 127, 75, 2)}, NumberedParameter{4, parameter(0, 1, 1, 3)},
               NumberedParameter{5, parameter(0, 127, 76, 4)}, NumberedParameter{6, parameter(0, 127, 0, 5)},
               NumberedParameter{7, parameter(0, 4, 2, 7)}, NumberedParameter{8, parameter(0, 127, 69, 8)},
               NumberedParameter{9, parameter(0, 127, 52, 9)}, NumberedParameter{10, parameter(0, 1, 0, 10)},
               NumberedParameter{11, parameter(0, 127, 8, 15)}, NumberedParameter{12, parameter(0, 127, 40, 16)},
               NumberedParameter{13, parameter(0, 127, 79, 12)}, NumberedParameter{14, parameter(0, 127, 100, 17)},
               NumberedParameter{15, parameter(0, 127, 24, 18)}, NumberedParameter{16, parameter(0, 127, 40, 20)},
               NumberedParameter{17, parameter(0, 127, 127, 21)}, NumberedParameter{18, parameter(0, 127, 30, 22)},
               NumberedParameter{20, parameter(0, 127, 95, 23)}});

}  // namespace

// A constexpr object at namespace scope has internal linkage unless an extern declaration comes
// before it, so the type's own header has to stay included above.
constexpr InsertionTypeDescriptor descriptor =
    describe(0x04, 0x03, "CleanGtMulti1", kCoefficients, kDelayOffsets, kParameters, kSteps.steps, kSteps.groups,
             kOperands, -1, &Program::create);

}  // namespace gs88::insertion_types::type_0403_CleanGtMulti1
