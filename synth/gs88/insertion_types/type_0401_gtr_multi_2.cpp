/*
 * Runs a guitar chain in which the equaliser follows the whole drive and amplifier stage, and the
 * modulated line feeds the outputs directly. Program computes one sample per call from a
 * coefficient block and a shared delay memory. The step groups change that block when a parameter
 * moves, muting a path or the outputs where a jump would be heard and then rerunning the group
 * that owns the muted gain. The left input, the right output and the modulation feedback are held
 * over for one call, so sample reads those members before it replaces them.
 */
#include "synth/gs88/insertion_types/type_0401_gtr_multi_2.hpp"

#include "synth/gs88/insertion_types/compressor_section.hpp"
#include "synth/gs88/insertion_types/drive_steps.hpp"
#include "synth/gs88/insertion_types/guitar_drive.hpp"
#include "synth/gs88/insertion_types/guitar_multi_entries.hpp"
#include "synth/gs88/insertion_types/modulation_pair.hpp"
#include "synth/gs88/insertion_types/peaking_equaliser.hpp"

namespace gs88::insertion_types::type_0401_GTR_Multi_2 {
namespace {

using namespace gs88::descriptor;

// Start values of the block. gain_6 starts at 0 and sits between the equaliser and everything
// after it, so the effect is silent until the group of P14 has loaded the second shelf and raised
// gain_6 to 127. The equaliser's other coefficients come from the groups of P10 to P13.
constexpr auto kCoefficients = withWrapper(std::array{GS88_GUITAR_MULTI_COMPRESSOR_ENTRIES,
                                                      GS88_GUITAR_MULTI_DRIVE_ENTRIES,
                                                      GS88_GUITAR_MULTI_AMP_ENTRIES,
                                                      coef("gain_5.gain", 94),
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
                                                      coef("svf2_3.gain", 0),
                                                      coef("svf2_3.gain2", 0),
                                                      coef("svf2_3.k", 0),
                                                      coef("svf2_3.unity", 32),
                                                      coef("svf2_3.gain3", 0),
                                                      coef("svf2_3.gain4", 0),
                                                      coef("svf2_3.gain5", 32),
                                                      coef("svf2_3.unity2", 32),
                                                      coef("svf2_3.k2", 0),
                                                      coef("mix_5.gain", 32),
                                                      coef("mix_5.gain2", 0),
                                                      coef("gain_6.gain", 0),
                                                      coef("gain_7.gain", 0),
                                                      coef("mix_6.gain", 127),
                                                      coef("mix_6.gain2", 0),
                                                      coef("mix_6.gain3", 0),
                                                      coef("dcBlocker_3.gain", 32),
                                                      coef("dcBlocker_3.gain2", 127),
                                                      coef("dcBlocker_3.gain2Low", -64),
                                                      coef("dcBlocker_3.unity", 32),
                                                      coef("dcBlocker_3.k", -1),
                                                      coef("delayWrite_2.writePositionLow", -128),
                                                      coef("delayWrite_2.gain", 32),
                                                      GS88_GUITAR_MULTI_MODULATION_LFO_ENTRIES,
                                                      coef("lfo_1.value", 64),
                                                      coef("lfo_1.valueLow", 0),
                                                      coef("mix_7.gain", 127),
                                                      coef("mix_7.gain2", 0),
                                                      GS88_GUITAR_MULTI_SECOND_TAP_ENTRIES,
                                                      coef("mix_8.gain", 127),
                                                      coef("mix_8.gain2", 0)});

// Two lines share the memory: modulation from 0 and the compressor from 12288, with its tap 32
// words further on. No group below moves an offset. The modulation depth is set through the
// interpTap gains instead, so the modulation line has to stay below 12288 at full depth.
constexpr std::array<DelayOffsetEntry, 7> kDelayOffsets = {{{"delayTap_1.tapPosition", 12320},
                                                            {"delayWrite_1.writePosition", 12288},
                                                            {"delayWrite_2.writePosition", 0},
                                                            {"interpTap_1.secondTapBase", 1},
                                                            {"interpTap_1.secondTapBase2", 0},
                                                            {"interpTap_2.secondTapBase", 1},
                                                            {"interpTap_2.secondTapBase2", 0}}};

// As a consteval lookup this is finished at compile time, so naming a coefficient by string costs
// nothing per sample.
consteval int16_t at(const char* instance, const char* member) {
    return coefficientIndex(kCoefficients, instance, member);
}

// For coefficients split over two entries, such as gain2 = 127 with gain2Low = -64 in dcBlocker_3.
// The 16-bit ramps write both halves, so they need this form and not the single index from at.
consteval CoefficientPair pairAt(const char* instance, const char* member) {
    return pairIndex(kCoefficients, instance, member);
}

consteval int16_t offsetAt(const char* instance, const char* member) {
    return delayOffsetIndex(kDelayOffsets, instance, member);
}

constexpr WrapperIndex kWrapper = wrapperIndex(kCoefficients);
constexpr DcBlockerIndex kInputDc = dcBlockerIndex(kCoefficients, "dcBlocker_1");
constexpr CompressorIndex kCompressor = compressorIndex(kCoefficients, kDelayOffsets);
constexpr GuitarDriveIndex kDrive = guitarDriveIndex(kCoefficients);
// Collects the shelf, the band filter and the mix as one section. The steps write through kShelf
// and kEqualiser.band, so they reach the same entries that peakingEqualiser reads in sample.
constexpr PeakingEqualiserIndex kEqualiser = peakingEqualiserIndex(kCoefficients, "shelfPair_1", "svf2_3", "mix_5");
constexpr ShelfPairIndex kShelf = kEqualiser.shelf;
// The modulation line's DC blocker has no kLow of its own: it reads the write position's Low byte, which no step
// writes.
constexpr DcBlockerIndex kModulationDc = {at("dcBlocker_3", "gain"),
                                          pairAt("dcBlocker_3", "gain2"),
                                          at("dcBlocker_3", "unity"),
                                          {at("dcBlocker_3", "k"), at("delayWrite_2", "writePositionLow")}};
constexpr ModulationPairIndex kModulation =
    modulationPairIndex(kCoefficients, kDelayOffsets, "lfo_1", "interpTap_1", "interpTap_2");

// The nodes whose coefficients the type fixes or that take a single byte of a parameter: any block the type's
// steps write keeps them in range.
constexpr auto kBoundedNodes =
    joinNodes(wrapperBoundedNodes(kWrapper.left), wrapperBoundedNodes(kWrapper.right),
              compressorBoundedNodes(kCompressor), guitarDriveBoundedNodes(kDrive),
              std::array{boundedNode(byteTerm(at("mix_1", "gain"), 7), byteTerm(at("mix_1", "gain2"), 7)),
                         boundedNode(byteTerm(at("gain_1", "gain"), 7)), boundedNode(byteTerm(at("gain_5", "gain"), 7)),
                         boundedNode(byteTerm(at("gain_6", "gain"), 7)),
                         boundedNode(byteTerm(at("delayWrite_2", "gain"), 5))});

// Keeps the signal state between calls. This type passes one node list and no mode list, so the
// feedback gain and the mix_6 sum, whose weights depend on mode and feedback amount, use plain sat
// in sample. A sum may use boundedSat if its weights are listed in kBoundedNodes.
class Program final : public DirectRunProgram<Program, kBoundedNodes> {
public:
    // The compressor's line and the modulation line, in the order a sample writes them.
    static constexpr std::array<int16_t, 2> kDelayWrites = {kCompressor.writePosition,
                                                            offsetAt("delayWrite_2", "writePosition")};

    static std::unique_ptr<InsertionProgram> create() { return std::make_unique<Program>(); }

    void process(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory, uint64_t packedInput) override {
        // The signal path is a template on Context so that it is written once; this entry point
        // picks the single-sample form.
        sample<SingleSample>(out, b, memory, packedInput);
    }

    // Lets the three sections prepare from the block before a run. The index constants given here
    // must be the ones sample passes to the same sections.
    void prepareRun(const CoefficientBlock& b) {
        compressor_.prepareRun(b, kCompressor);
        drive_.prepareRun<kDrive>(b);
        modulation_.prepareRun(b, kModulation);
    }

    // The order follows the data: inputs, compressor, drive, equaliser, modulation line, outputs.
    // The state updates at the end, rightOut_ and leftIn_, must stay after the lines that read
    // them, or the one-call offset between the sides is lost.
    template <class Context>
    [[gnu::always_inline]] void sample(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory,
                                       uint64_t packedInput) {
        const Signal24 r = wrapperInput<Context>(b, kWrapper.right, rightInput(packedInput));
        const Signal24 nextLeft = wrapperInput<Context>(b, kWrapper.left, leftInput(packedInput));
        const Signal24 x = boundedSat<Context>(q7(b, at("mix_1", "gain"), leftIn_) + q7(b, at("mix_1", "gain2"), r));
        const Signal24 e = dcBlocker(b, kInputDc, integrator_, boundedSat<Context>(q7(b, at("gain_1", "gain"), x)));
        const Signal24 m = compressor_.process<Context>(b, kCompressor, memory, e, x);
        const GuitarDriveOutput driven = drive_.run<kDrive, Context>(b, m);
        // Here the balance takes the driven signal as it leaves the drive, since the equaliser
        // acts later, on the result of both mixes. P8 therefore switches the amplifier and P9 the
        // whole drive stage, and the equaliser still shapes the direct signal when the drive is
        // off.
        const Signal24 n =
            sat(q5(b, at("mix_3", "gain"), driven.driven) + q5(b, at("mix_3", "gain2"), driven.amplified));
        const Signal24 v = sat(q5(b, at("mix_4", "gain"), driven.direct) + q5(b, at("mix_4", "gain2"), n));
        // gain_5 is 94, so v enters the equaliser at 94/128, about 0.73, which leaves some room
        // for a boost there.
        const Signal24 l5 = boundedSat<Context>(q7(b, at("gain_5", "gain"), v));
        const Signal24 q =
            boundedSat<Context>(q7(b, at("gain_6", "gain"), peakingEqualiser(b, kEqualiser, equaliser_, l5)));
        // Feedback of the first voice, one call old because this call's voice is not read until z
        // is in the line. Its weight comes from the mode and can be too large for a bounded sum.
        const Signal24 q7v = sat(q5(b, at("gain_7", "gain"), previousTap_));
        // mix_6 weights the equalised signal twice, with gain and with gain2.
        const Signal24 z0 =
            sat(q7(b, at("mix_6", "gain"), q) + q7(b, at("mix_6", "gain2"), q) + q7(b, at("mix_6", "gain3"), q7v));
        const Signal24 z = dcBlocker(b, kModulationDc, modulationIntegrator_, z0);
        // The write comes before modulation_.process, so the taps read a line that already holds
        // this call's sample.
        delayWrite<Context>(memory, delayOffset(b, offsetAt("delayWrite_2", "writePosition")),
                            boundedSat<Context>(q5(b, at("delayWrite_2", "gain"), z)));
        const auto [y1, y2] = modulation_.process<Context>(b, kModulation, memory);
        previousTap_ = y1;
        // Takes the plain driven signal, with no shelf in front of it. The amplified part of n was
        // read from driven earlier, so this input can show up in the output in the next call at
        // the earliest.
        drive_.simulateAmplifier<kDrive>(b, driven.driven);
        out[0] = wrapperOutput<Context>(b, kWrapper.left,
                                        sat(q7(b, at("mix_7", "gain"), q) + q7(b, at("mix_7", "gain2"), y1)));
        out[1] = wrapperOutput<Context>(b, kWrapper.right, rightOut_);
        rightOut_ = sat(q7(b, at("mix_8", "gain"), q) + q7(b, at("mix_8", "gain2"), y2));
        leftIn_ = nextLeft;
    }

    // Checks the input, the members that carry signal and the delay memory. A line that still
    // holds a nonzero word can sound again, so an empty input alone is not enough.
    bool isIdle(const DelayMemory& memory, uint64_t packedInput) const override {
        return packedInput == 0 && (leftIn_ | rightOut_ | integrator_ | modulationIntegrator_ | previousTap_) == 0 &&
               equaliser_.isSilent() && compressor_.isSilent() && drive_.isSilent() && memory.nonZeroCount == 0;
    }

    // While idle, the compressor and the modulation are moved on without running the chain. The
    // delay memory stays as it is, as isIdle has found it empty.
    void processSilence(int32_t out[2], const CoefficientBlock& b, DelayMemory&) override {
        compressor_.advanceSilence(b, kCompressor);
        modulation_.advance(b, kModulation);
        writeIdleOutputs(out, b, kWrapper);
    }

    // Clears the signal state that isIdle looks at. The delay memory is handed in by the caller
    // and is not touched here.
    void reset() override {
        leftIn_ = Signal24{};
        rightOut_ = Signal24{};
        integrator_ = 0;
        modulationIntegrator_ = 0;
        previousTap_ = 0;
        equaliser_ = PeakingEqualiserState{};
        compressor_.reset();
        drive_.reset();
    }

private:
    Signal24 leftIn_;
    Signal24 rightOut_;                 // the right output of the next call
    int32_t integrator_ = 0;            // dcBlocker_1's s
    int32_t modulationIntegrator_ = 0;  // dcBlocker_3's s
    int32_t previousTap_ = 0;           // the previous interpTap_1 output
    PeakingEqualiserState equaliser_;
    CompressorSection compressor_;
    GuitarDrive drive_;
    ModulationPair modulation_;
};

// Shared step builders use these names to find the drive's coefficients in this type's own table,
// where their indices can differ from GTR Multi 1.
constexpr DriveNames kDriveNames = {.dc = "dcBlocker_2",
                                    .pre1 = "iir1_2",
                                    .pre2 = "iir1_3",
                                    .pre3 = "iir1_4",
                                    .chain = "gainChain_2",
                                    .shapedGain = "gain_3",
                                    .post = "iir1_5",
                                    .postDrive = "gain_4",
                                    .ampFilter = "iir1_6",
                                    .fir = "fir_2",
                                    .mix = "mix_3"};
// Holds the drive amount for groups started by another parameter, where V carries that parameter's
// value.
constexpr int16_t kDriveAmount = 36;

// A change that would step the drive's level: the drive muted, the change, a pause, then the amount rerun.
constexpr auto mutedForDrive(auto... steps) {
    // Group 2 is what raises the gain again, so it must come last; the pause gives the ramps
    // started by the steps time before the drive is heard.
    return group(rampTo(at("gainChain_2", "gain"), 0), steps..., waitTicks(2), copyRegister(kDriveAmount, V), call(2));
}

// The voicing: the outputs and the compressor muted, the drive's fixed filters and last clipping stages
// loaded, three pauses, then the compressor, the amount and the output level rerun.
constexpr auto voicingSteps() {
    // Here the output levels are muted, not mix_4, so the modulation tail goes silent along with
    // the drive while the filters change. Group 11 with P4 brings back the compressor's mix, and
    // group 13 with P20 comes last, opening the outputs once the rest is in place.
    return join(group(rampTo(kWrapper.right.level, 0), rampTo(kWrapper.left.level, 0), rampTo(at("mix_2", "gain2"), 0),
                      rampTo(at("mix_2", "gain"), 0)),
                voicingFilterLoads(kCoefficients, kDriveNames),
                group(waitTicks(2), waitTicks(2), waitTicks(2), loadAndCall(P(4), 11), copyRegister(kDriveAmount, V),
                      call(2), loadAndCall(P(20), 13)));
}

// The amplifier type: the amplified path muted, its filter set loaded, five pauses, then the balance rerun.
constexpr auto amplifierTypeSteps() {
    const auto& n = kDriveNames;
    auto ramp16 = [](std::string_view instance, const char* member, uint16_t table) {
        return ramp16FromTable(pairIndex(kCoefficients, instance, member), table);
    };
    // The balance weight goes to 0 before the first filter load, so the half-loaded amplifier is
    // not heard; the driven signal carries on through mix_3's other weight. Group 15 reads P8
    // again and decides whether the path opens.
    return group(rampTo(at("mix_3", "gain2"), 0), ramp16(n.ampFilter, "b0", 173), ramp16(n.ampFilter, "b1", 174),
                 ramp16(n.ampFilter, "a1", 172), rampFromTable(at("svf2_1", "gain4"), 175), ramp16(n.amp, "k", 176),
                 ramp16(n.amp, "k2", 176), ramp16(n.cabinet, "b0", 166), ramp16(n.cabinet, "b1", 167),
                 ramp16(n.cabinet, "b2", 168), ramp16(n.cabinet, "a1", 164), ramp16(n.cabinet, "a2", 165),
                 rampFromTable(at("svf2_2", "gain4"), 178), ramp16(n.comb, "k", 179), ramp16(n.comb, "k2", 179),
                 ramp16(n.fir, "gain", 169), ramp16(n.fir, "gain2", 170), rampFromTable(at("svf2_2", "gain"), 177),
                 waitTicks(2), waitTicks(2), waitTicks(2), waitTicks(2), waitTicks(2), loadAndCall(P(8), 15));
}

// Index in kOperands at which the equaliser's band bases begin. It must equal the length of the
// array joined in front of them, which has 12 entries.
constexpr int kBandOperands = 12;

// Groups are numbered by position, and the calls, kOperands and kParameters rely on those numbers.
// Band, width and boost shape one filter together, so groups 18, 20 and 21 lead to group 19, which
// is given P11, P12 and P13 and computes the shape from all three. Group 22 holds gain_6 at 0
// while the second shelf loads, then returns it to 127. Group 25 mutes both outputs while the
// depth changes and gets them back through group 13 with P20.
constexpr auto kSteps = stepProgramOf(
    std::tuple{group(ramp16FromTable(pairAt("envelope_1", "offset3"), 54)),  // g0: P1 release
               mutedForDrive(ramp16FromTable(pairAt("envelope_1", "gain3"), 53),
                             ramp16FromTable(pairAt("gain_2", "gain"), 53)),  // g1: P2 sustain
               driveAmountSteps(kDriveAmount, 5, 0)},                         // g2: P6 drive
    std::tuple{driveSelectSteps(kCoefficients, 4, 5, kDriveNames), driveRaiseSteps(kCoefficients, 171, kDriveNames),
               driveLowerSteps(kCoefficients, 171, kDriveNames),  // g3-g5: overdrive
               driveSelectSteps(kCoefficients, 7, 8, kDriveNames), driveRaiseSteps(kCoefficients, 57, kDriveNames),
               driveLowerSteps(kCoefficients, 57, kDriveNames),                // g6-g8: distortion
               group()},                                                       // g9
    std::tuple{mutedForDrive(rampFromTable(at("gainChain_1", "gain2"), 217)),  // g10: P3 level
               mutedForDrive(rampFromTable(at("mix_2", "gain2"), 106), rampFromTable(at("mix_2", "gain"), 105)),
               voicingSteps(),                                                                            // g12: P5
               levelSteps(kWrapper),                                                                      // g13: P20
               amplifierTypeSteps(),                                                                      // g14: P7
               group(rampFromTable(at("mix_3", "gain2"), 106), rampFromTable(at("mix_3", "gain"), 105)),  // g15: P8
               group(rampFromTable(at("mix_4", "gain2"), 106), rampFromTable(at("mix_4", "gain"), 105)),  // g16: P9
               group(ramp16FromTable(kShelf.b0, 198), ramp16FromTable(kShelf.b1, 202),
                     ramp16FromTable(kShelf.a1, 194))},  // g17: P10
    std::tuple{
        peakingBandSteps(kEqualiser.band, 11, 19),                      // g18: P11 band
        peakingShapeSteps(kEqualiser.band, 11, 12, 13, kBandOperands),  // g19
        group(call(19)),                                                // g20: P12 width
        group(call(19)),                                                // g21: P13 boost
        group(rampTo(at("gain_6", "gain"), 0), ramp16FromTable(kShelf.b02, 200), ramp16FromTable(kShelf.b12, 204),
              ramp16FromTable(kShelf.a12, 196), rampTo(at("gain_6", "gain"), 127)),  // g22: P14 high gain
        group(rampFromTable(at("gain_7", "gain"), 106), rampFromTable(at("lfo_1", "gain3"), 106),
              rampFromTable(at("lfo_1", "gain8"), 106), rampFromTable(at("lfo_1", "gain2"), 105),
              rampFromTable(at("lfo_1", "gain5"), 105), rampFromTable(at("lfo_1", "gain7"), 105)),  // g23: P15
        group(ramp16FromTable(pairAt("lfo_1", "rate"), 78)),                                        // g24: P16
        group(rampTo(kWrapper.right.level, 0), rampTo(kWrapper.left.level, 0),
              shiftedRight(ramp16FromTable(pairAt("interpTap_1", "gain"), 180), 4),
              shiftedRight(ramp16FromTable(pairAt("interpTap_2", "gain"), 180), 4),
              loadAndCall(P(20), 13)),                    // g25: P17 depth
        group(switchOver(P(15), V, 6, 6)),                // g26: P18 feedback
        group(rampFromTable(at("mix_6", "gain3"), 214)),  // g27
        group(rampFromTable(at("mix_7", "gain2"), 217), rampFromTable(at("mix_8", "gain2"), 217))});  // g28

// Voicing 0 runs the overdrive's groups, 1 the distortion's; only mode 1 (flanger) has a feedback path; then the
// equaliser's band bases.
constexpr auto kOperands = join(std::array<int32_t, 12>{3, 6, 9, 9, 9, 9, 9, 27, 9, 9, 9, 9}, kPeakingBandBases);

// The last number of an entry is the group that a change runs. P18, starting at 102, runs group
// 26, which looks in kOperands at 6 plus P15. Mode 0, the start value, finds 9 and does nothing;
// mode 1 finds 27, which sets mix_6's gain3.
constexpr auto kParameters = parameters(
    std::array{NumberedParameter{1, parameter(0, 127, 70, 0)},   NumberedParameter{2, parameter(0, 127, 127, 1)},
               NumberedParameter{3, parameter(0, 127, 90, 10)},  NumberedParameter{4, parameter(0, 1, 1, 11)},
               NumberedParameter{5, parameter(0, 1, 0, 12)},     NumberedParameter{6, parameter(0, 127, 80, 2)},
               NumberedParameter{7, parameter(0, 3, 2, 14)},     NumberedParameter{8, parameter(0, 1, 1, 15)},
               NumberedParameter{9, parameter(0, 1, 1, 16)},     NumberedParameter{10, parameter(0, 127, 76, 17)},
               NumberedParameter{11, parameter(0, 127, 56, 18)}, NumberedParameter{12, parameter(0, 4, 2, 20)},
               NumberedParameter{13, parameter(0, 127, 69, 21)}, NumberedParameter{14, parameter(0, 127, 54, 22)},
               NumberedParameter{15, parameter(0, 1, 0, 23)},    NumberedParameter{16, parameter(0, 127, 8, 24)},
               NumberedParameter{17, parameter(0, 127, 96, 25)}, NumberedParameter{18, parameter(0, 127, 102, 26)},
               NumberedParameter{19, parameter(0, 127, 0, 28)},  NumberedParameter{20, parameter(0, 127, 80, 13)}});

}  // namespace

// Ties the tables to the factory. It has external linkage because the header declares it extern
// first; the tables themselves stay private to this file.
constexpr InsertionTypeDescriptor descriptor =
    describe(0x04, 0x01, "GTR Multi 2", kCoefficients, kDelayOffsets, kParameters, kSteps.steps, kSteps.groups,
             kOperands, -1, &Program::create);

}  // namespace gs88::insertion_types::type_0401_GTR_Multi_2
