/*
 * Turns one parameter set into a mono guitar chain with a stereo end. Program is the audio side:
 * sample takes the mono mix through compressor, drive, shelves, modulation and echo, reading its
 * gains from a coefficient block by indices worked out at compile time. The step groups are the
 * control side: a parameter change runs its group, which ramps coefficients or moves a delay
 * offset, in several cases muting a path first and rerunning another parameter's group to open it
 * again. Both feedback loops and one side of the stereo input and output use values kept from the
 * call before, so statement order in sample matters.
 */
#include "synth/gs88/insertion_types/type_0400_gtr_multi_1.hpp"

#include "synth/gs88/insertion_types/compressor_section.hpp"
#include "synth/gs88/insertion_types/drive_steps.hpp"
#include "synth/gs88/insertion_types/guitar_drive.hpp"
#include "synth/gs88/insertion_types/guitar_multi_entries.hpp"
#include "synth/gs88/insertion_types/modulation_pair.hpp"

namespace gs88::insertion_types::type_0400_GTR_Multi_1 {
namespace {

using namespace gs88::descriptor;

// Start values of the coefficient block. Code below finds entries by name, so an entry that moves
// takes its index with it. The macros hold entries that GTR Multi 2 uses as well. gain_5 and the
// shelves start at 0, so the equalised path is silent until the groups of P9 and P10 have loaded
// the filters and raised gain_5 to 127.
constexpr auto kCoefficients = withWrapper(std::array{GS88_GUITAR_MULTI_COMPRESSOR_ENTRIES,
                                                      GS88_GUITAR_MULTI_DRIVE_ENTRIES,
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
                                                      coef("gain_5.gain", 0),
                                                      GS88_GUITAR_MULTI_AMP_ENTRIES,
                                                      coef("gain_6.gain", 94),
                                                      coef("gain_7.gain", 94),
                                                      coef("gain_8.gain", 0),
                                                      coef("mix_5.gain", 127),
                                                      coef("mix_5.gain2", 0),
                                                      coef("mix_5.gain3", 0),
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
                                                      coef("mix_6.gain", 127),
                                                      coef("mix_6.gain2", 0),
                                                      GS88_GUITAR_MULTI_SECOND_TAP_ENTRIES,
                                                      coef("mix_7.gain", 127),
                                                      coef("mix_7.gain2", 0),
                                                      coef("mix_8.gain", 0),
                                                      coef("mix_8.gain2", 64),
                                                      coef("mix_8.gain3", 64),
                                                      coef("dcBlocker_4.gain", 32),
                                                      coef("dcBlocker_4.gain2", 127),
                                                      coef("dcBlocker_4.gain2Low", -64),
                                                      coef("dcBlocker_4.unity", 32),
                                                      coef("dcBlocker_4.k", -1),
                                                      coef("dcBlocker_4.kLow", -128),
                                                      coef("delayWrite_3.gain", 32),
                                                      coef("iir1_7.b0", 127),
                                                      coef("iir1_7.b0Low", 0),
                                                      coef("iir1_7.a1", 0),
                                                      coef("iir1_7.a1Low", 0),
                                                      coef("mix_9.gain", 127),
                                                      coef("mix_9.gain2", 0),
                                                      coef("mix_10.gain", 127),
                                                      coef("mix_10.gain2", 0)});

// Three lines share one delay memory and are kept apart by their write positions: modulation at 0,
// compressor at 12288, echo at 16384. The distance from write position to tap sets the delay:
// 12320 - 12288 = 32 words for the compressor, and 25984 - 16384 = 9600 words for the echo at the
// start. A longer line must not run into the next one's range.
constexpr std::array<DelayOffsetEntry, 9> kDelayOffsets = {{{"delayTap_1.tapPosition", 12320},
                                                            {"delayWrite_1.writePosition", 12288},
                                                            {"delayWrite_2.writePosition", 0},
                                                            {"interpTap_1.secondTapBase", 1},
                                                            {"interpTap_1.secondTapBase2", 0},
                                                            {"interpTap_2.secondTapBase", 1},
                                                            {"interpTap_2.secondTapBase2", 0},
                                                            {"delayTap_2.tapPosition", 25984},
                                                            {"delayWrite_3.writePosition", 16384}}};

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
constexpr DcBlockerIndex kInputDc = dcBlockerIndex(kCoefficients, "dcBlocker_1");
constexpr CompressorIndex kCompressor = compressorIndex(kCoefficients, kDelayOffsets);
constexpr GuitarDriveIndex kDrive = guitarDriveIndex(kCoefficients);
constexpr ShelfPairIndex kShelf = shelfPairIndex(kCoefficients, "shelfPair_1");
// The modulation line's DC blocker has no kLow of its own: it reads the write position's Low byte, which no step
// writes.
constexpr DcBlockerIndex kModulationDc = {at("dcBlocker_3", "gain"),
                                          pairAt("dcBlocker_3", "gain2"),
                                          at("dcBlocker_3", "unity"),
                                          {at("dcBlocker_3", "k"), at("delayWrite_2", "writePositionLow")}};
// Both voices take the same LFO and read the same line; they differ by their own interpTap
// coefficients. The first voice is the one fed back into the line, through previousTap_.
constexpr ModulationPairIndex kModulation =
    modulationPairIndex(kCoefficients, kDelayOffsets, "lfo_1", "interpTap_1", "interpTap_2");
constexpr DcBlockerIndex kDelayDc = dcBlockerIndex(kCoefficients, "dcBlocker_4");

// The nodes whose coefficients the type fixes or that take a single byte of a parameter: any block the
// type's steps write keeps them in range.
constexpr auto kBoundedNodes =
    joinNodes(wrapperBoundedNodes(kWrapper.left), wrapperBoundedNodes(kWrapper.right),
              compressorBoundedNodes(kCompressor), guitarDriveBoundedNodes(kDrive),
              std::array{boundedNode(byteTerm(at("mix_1", "gain"), 7), byteTerm(at("mix_1", "gain2"), 7)),
                         boundedNode(byteTerm(at("gain_1", "gain"), 7)), boundedNode(byteTerm(at("gain_5", "gain"), 7)),
                         boundedNode(byteTerm(at("gain_6", "gain"), 7)), boundedNode(byteTerm(at("gain_7", "gain"), 7)),
                         boundedNode(byteTerm(at("delayWrite_2", "gain"), 5)),
                         boundedNode(byteTerm(at("delayWrite_3", "gain"), 5)),
                         boundedNode(pairTerm(pairAt("iir1_7", "b0"), 7), pairTerm(pairAt("iir1_7", "a1"), 7))});

// The modulation's feedback nodes: in range in chorus mode, whose feedback gain is 0, but not on every flanger
// block.
constexpr std::array kModeBoundedNodes = {boundedNode(byteTerm(at("gain_8", "gain"), 5)),
                                          boundedNode(byteTerm(at("mix_5", "gain"), 7), byteTerm(at("mix_5", "gain2"), 7),
                                                      byteTerm(at("mix_5", "gain3"), 7))};

// Holds the signal state of one running effect, while coefficients and delay memory come in with
// the call. The node lists given to the base belong to the saturation calls in sample: a sum under
// boundedSat has its weights in kBoundedNodes, one under modeBoundedSat in kModeBoundedNodes, and
// a mix whose weights can add up past full scale keeps plain sat. Change a node's weights or
// scaling in both places.
class Program final : public DirectRunProgram<Program, kBoundedNodes, kModeBoundedNodes> {
public:
    // The compressor's line, the modulation line and the feedback delay, in the order a sample writes them.
    static constexpr std::array<int16_t, 3> kDelayWrites = {kCompressor.writePosition,
                                                            offsetAt("delayWrite_2", "writePosition"),
                                                            offsetAt("delayWrite_3", "writePosition")};

    static std::unique_ptr<InsertionProgram> create() { return std::make_unique<Program>(); }

    void process(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory, uint64_t packedInput) override {
        sample<SingleSample>(out, b, memory, packedInput);
    }

    void prepareRun(const CoefficientBlock& b) {
        compressor_.prepareRun(b, kCompressor);
        drive_.prepareRun<kDrive>(b);
        modulation_.prepareRun(b, kModulation);
    }

    // One stereo sample in, one out. Values carried over from the last call must be read before
    // they are replaced: leftIn_ before nextLeft is stored, rightOut_ before the new right mix,
    // previousTap_ and feedback_ before their updates. Moving such an update earlier takes one
    // sample of delay out of that path and changes the sound of the loops.
    template <class Context>
    [[gnu::always_inline]] void sample(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory,
                                       uint64_t packedInput) {
        // This call's slot of the delay is read before the delay writes it.
        const StoredDelayWord echo = delayReadStored(memory, delayOffset(b, offsetAt("delayTap_2", "tapPosition")));
        const Signal24 r = wrapperInput<Context>(b, kWrapper.right, rightInput(packedInput));
        const Signal24 nextLeft = wrapperInput<Context>(b, kWrapper.left, leftInput(packedInput));
        // The mono sum pairs the previous call's left input with this call's right input: call 5
        // adds the left sample of call 4 to the right sample of call 5.
        const Signal24 x = boundedSat<Context>(q7(b, at("mix_1", "gain"), leftIn_) + q7(b, at("mix_1", "gain2"), r));
        const Signal24 e = dcBlocker(b, kInputDc, integrator_, boundedSat<Context>(q7(b, at("gain_1", "gain"), x)));
        const Signal24 m = compressor_.process<Context>(b, kCompressor, memory, e, x);
        const GuitarDriveOutput driven = drive_.run<kDrive, Context>(b, m);
        // The shelves sit ahead of the split, so l5 feeds both the mix_3 balance and the amplifier
        // simulation. gain_5 also serves as the mute while P10 reloads the second shelf.
        const Signal24 l5 =
            boundedSat<Context>(q7(b, at("gain_5", "gain"), shelfPair(b, kShelf, shelf_, driven.driven)));
        // mix_3 balances the equalised drive against the amplified path, then mix_4 balances the
        // direct signal against that result. Their weights come from the switches P8 and P11. With
        // P8 at 0, table 106 gives gain2 = 0 and the amplifier drops out of n.
        const Signal24 n = sat(q5(b, at("mix_3", "gain"), l5) + q5(b, at("mix_3", "gain2"), driven.amplified));
        const Signal24 v = sat(q5(b, at("mix_4", "gain"), driven.direct) + q5(b, at("mix_4", "gain2"), n));
        const auto [left, right] = modulationAndDelay<Context>(b, memory, v);
        // The amplified signal in v was taken from driven before this line runs, so l5 can be
        // heard through the amplifier in the next call at the earliest.
        drive_.simulateAmplifier<kDrive>(b, l5);
        // One-pole smoothing of the echo. With the start values b0 = 127 and a1 = 0 it passes the
        // echo at 127/128, close to unity. Because the update follows modulationAndDelay, the echo
        // line is fed with the previous call's result, while both output mixes below take the new
        // one.
        feedback_ =
            boundedSat<Context>(w15(b, pairAt("iir1_7", "b0"), echo) + w15(b, pairAt("iir1_7", "a1"), feedback_));
        out[0] = wrapperOutput<Context>(b, kWrapper.left,
                                        sat(q7(b, at("mix_9", "gain"), left) + q7(b, at("mix_9", "gain2"), feedback_)));
        out[1] = wrapperOutput<Context>(b, kWrapper.right, rightOut_);
        rightOut_ = sat(q7(b, at("mix_10", "gain"), right) + q7(b, at("mix_10", "gain2"), feedback_));
        leftIn_ = nextLeft;
    }

    // The OR of the state words is 0 only if each word is 0. nonZeroCount must be 0 too, so an
    // echo still travelling through its line keeps the program running after the input has
    // stopped. A new state member in the signal path belongs in this test and in reset. The
    // modulation pair is not tested, since processSilence keeps it moving.
    bool isIdle(const DelayMemory& memory, uint64_t packedInput) const override {
        return packedInput == 0 &&
               (leftIn_ | rightOut_ | integrator_ | modulationIntegrator_ | delayIntegrator_ | previousTap_ |
                feedback_ | shelf_.x1 | shelf_.u1 | shelf_.y1) == 0 &&
               compressor_.isSilent() && drive_.isSilent() && memory.nonZeroCount == 0;
    }

    // Stands in for the full pass once isIdle holds. The compressor and the modulation still
    // advance, so their movement does not stop with the sound. The delay memory needs no writes,
    // as it holds nothing but zeros by then.
    void processSilence(int32_t out[2], const CoefficientBlock& b, DelayMemory&) override {
        compressor_.advanceSilence(b, kCompressor);
        modulation_.advance(b, kModulation);
        writeIdleOutputs(out, b, kWrapper);
    }

    void reset() override {
        leftIn_ = {};
        rightOut_ = {};
        integrator_ = {};
        modulationIntegrator_ = {};
        delayIntegrator_ = {};
        previousTap_ = {};
        feedback_ = {};
        shelf_ = ShelfPairState{};
        compressor_.reset();
        drive_.reset();
    }

private:
    struct Sides {
        Signal24 left;
        Signal24 right;
    };

    // From the equalised, amplified signal v: the modulation pair's two voices over their line, then the
    // feedback delay fed by both; the two sides before the delay's return is added.
    template <class Context>
    Sides modulationAndDelay(const CoefficientBlock& b, DelayMemory& memory, Signal24 v) {
        const Signal24 q6 = boundedSat<Context>(q7(b, at("gain_6", "gain"), v));
        // The flanger's feedback has to use the first voice from the previous call, because this
        // call's voice is read after the line has been written with z, which depends on q8.
        const Signal24 q8 = modeBoundedSat<Context>(q5(b, at("gain_8", "gain"), previousTap_));
        const Signal24 q7v = boundedSat<Context>(q7(b, at("gain_7", "gain"), v));
        const Signal24 z0 =
            modeBoundedSat<Context>(q7(b, at("mix_5", "gain"), q6) + q7(b, at("mix_5", "gain2"), q7v) + q7(b, at("mix_5", "gain3"), q8));
        const Signal24 z = dcBlocker(b, kModulationDc, modulationIntegrator_, z0);
        delayWrite<Context>(memory, delayOffset(b, offsetAt("delayWrite_2", "writePosition")),
                            boundedSat<Context>(q5(b, at("delayWrite_2", "gain"), z)));
        const auto [y1, y2] = modulation_.process<Context>(b, kModulation, memory);
        previousTap_ = y1;
        const Signal24 cl = sat(q7(b, at("mix_6", "gain"), q6) + q7(b, at("mix_6", "gain2"), y1));
        const Signal24 cr = sat(q7(b, at("mix_7", "gain"), q7v) + q7(b, at("mix_7", "gain2"), y2));
        // Both sides enter the echo at 64/128, so two equal sides of value s give 0.5 s + 0.5 s =
        // s. The returning echo is added on top with the weight set by P18, which can push the sum
        // past full scale, hence sat.
        const Signal24 dv = sat(q7(b, at("mix_8", "gain"), feedback_) + q7(b, at("mix_8", "gain2"), cl) +
                                q7(b, at("mix_8", "gain3"), cr));
        // The echo passes through this point again on each trip round the loop. A constant offset
        // would come back with it and pile up, so it is removed before the write.
        const Signal24 z4 = dcBlocker(b, kDelayDc, delayIntegrator_, dv);
        delayWrite<Context>(memory, delayOffset(b, offsetAt("delayWrite_3", "writePosition")),
                            boundedSat<Context>(q5(b, at("delayWrite_3", "gain"), z4)));
        return {cl, cr};
    }

    Signal24 leftIn_;
    Signal24 rightOut_;              // the right output of the next call
    Signal24 integrator_;            // dcBlocker_1's s
    Signal24 modulationIntegrator_;  // dcBlocker_3's s
    Signal24 delayIntegrator_;       // dcBlocker_4's s
    Signal24 previousTap_;           // the previous interpTap_1 output
    Signal24 feedback_;              // iir1_7's output fb
    ShelfPairState shelf_;
    CompressorSection compressor_;
    GuitarDrive drive_;
    ModulationPair modulation_;
};

// Tells the shared drive step builders which coefficient instances to write. The members amp,
// cabinet and comb, used in amplifierTypeSteps, are not set here and so keep the defaults of
// DriveNames. Designated initialisers must follow the declaration order of that struct.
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
// Register that keeps the drive amount, so that groups run by other parameters can hand it back to
// group 2.
constexpr int16_t kDriveAmount = 36;

// A change that would step the drive's level: the drive muted, the change, a pause, then the amount rerun.
constexpr auto mutedForDrive(auto... steps) {
    // Inside such a group V belongs to the parameter that changed, for example sustain. The stored
    // amount therefore has to be copied into V before group 2 is called; group 2 then sets the
    // level that was ramped to 0 here.
    return group(rampTo(at("gainChain_2", "gain"), 0), steps..., waitTicks(2), copyRegister(kDriveAmount, V), call(2));
}

// The voicing: the equaliser's mixes and the compressor's muted, the drive's fixed filters and last clipping stages
// loaded, three pauses, then the compressor, the amount and the equaliser rerun.
constexpr auto voicingSteps() {
    // With both mix_4 weights at 0, v is 0 and nothing of the changing filters reaches the
    // modulation, while echoes already in their line go on sounding. Each mute needs its
    // counterpart at the end: group 11 with P4 restores mix_2, and group 13 with P11 restores
    // mix_4. That one comes last, so the path opens after the drive has been set again.
    return join(group(rampTo(at("mix_4", "gain2"), 0), rampTo(at("mix_4", "gain"), 0), rampTo(at("mix_2", "gain2"), 0),
                      rampTo(at("mix_2", "gain"), 0)),
                voicingFilterLoads(kCoefficients, kDriveNames),
                group(waitTicks(2), waitTicks(2), waitTicks(2), loadAndCall(P(4), 11), copyRegister(kDriveAmount, V),
                      call(2), loadAndCall(P(11), 13)));
}

// The amplifier type: the amplified path muted, its filter set loaded, six pauses, then the balance rerun.
constexpr auto amplifierTypeSteps() {
    const auto& n = kDriveNames;
    auto ramp16 = [](std::string_view instance, const char* member, uint16_t table) {
        return ramp16FromTable(pairIndex(kCoefficients, instance, member), table);
    };
    // Just the amplified weight of mix_3 is muted, so the driven signal goes on through the other
    // weight while the filters change. Group 15 then sets both weights from P8, and with P8 at 0
    // the path stays closed. k and k2 of a filter load from the same table and so stay equal.
    return group(rampTo(at("mix_3", "gain2"), 0), ramp16(n.ampFilter, "b0", 173), ramp16(n.ampFilter, "b1", 174),
                 ramp16(n.ampFilter, "a1", 172), rampFromTable(at("svf2_1", "gain4"), 175), ramp16(n.amp, "k", 176),
                 ramp16(n.amp, "k2", 176), ramp16(n.cabinet, "b0", 166), ramp16(n.cabinet, "b1", 167),
                 ramp16(n.cabinet, "b2", 168), ramp16(n.cabinet, "a1", 164), ramp16(n.cabinet, "a2", 165),
                 rampFromTable(at("svf2_2", "gain4"), 178), ramp16(n.comb, "k", 179), ramp16(n.comb, "k2", 179),
                 ramp16(n.fir, "gain", 169), ramp16(n.fir, "gain2", 170), rampFromTable(at("svf2_2", "gain"), 177),
                 waitTicks(2), waitTicks(2), waitTicks(2), waitTicks(2), waitTicks(2), waitTicks(2),
                 loadAndCall(P(8), 15));
}

// The modulation's wet paths muted while its depth or mode changes, then its feedback and level rerun.
constexpr auto modulationMuted(auto... steps) {
    // The dry weights of mix_6 and mix_7 are left alone, so the guitar still sounds during the
    // change. Feedback returns through group 19 and not directly through 20: in chorus mode group
    // 19 ends in the empty group 9, and mix_5's gain3 keeps the 0 set here.
    return group(rampTo(at("mix_6", "gain2"), 0), rampTo(at("mix_7", "gain2"), 0), rampTo(at("mix_5", "gain3"), 0),
                 steps..., loadAndCall(P(15), 19), loadAndCall(P(16), 21));
}

// A group's place in this list is its number, and call, loadAndCall, kOperands and kParameters
// refer to it by that number, so inserting one in the middle shifts the rest. Group 9 is empty on
// purpose, as the target of choices with nothing to do. Group 24 moves the echo tap with outputs
// and feedback muted. It adds 16384, the echo line's write position, to the table value: 9600 from
// the table gives a tap at 25984.
constexpr auto kSteps = stepProgramOf(
    std::tuple{group(ramp16FromTable(pairAt("envelope_1", "offset3"), 54)),  // g0: P1 release
               mutedForDrive(ramp16FromTable(pairAt("envelope_1", "gain3"), 53),
                             ramp16FromTable(pairAt("gain_2", "gain"), 53)),  // g1: P2 sustain
               driveAmountSteps(kDriveAmount, 5, 0)},                         // g2: P6 drive
    std::tuple{driveSelectSteps(kCoefficients, 4, 5, kDriveNames), driveRaiseSteps(kCoefficients, 171, kDriveNames),
               driveLowerSteps(kCoefficients, 171, kDriveNames),  // g3-g5: overdrive
               driveSelectSteps(kCoefficients, 7, 8, kDriveNames), driveRaiseSteps(kCoefficients, 57, kDriveNames),
               driveLowerSteps(kCoefficients, 57, kDriveNames),  // g6-g8: distortion
               group()},                                         // g9
    std::tuple{
        mutedForDrive(rampFromTable(at("gainChain_1", "gain2"), 217)),  // g10: P3 level
        mutedForDrive(rampFromTable(at("mix_2", "gain2"), 106), rampFromTable(at("mix_2", "gain"), 105)),
        voicingSteps(),                                                                            // g12: P5 voicing
        group(rampFromTable(at("mix_4", "gain2"), 106), rampFromTable(at("mix_4", "gain"), 105)),  // g13
        amplifierTypeSteps(),                                                                      // g14: P7
        group(rampFromTable(at("mix_3", "gain2"), 106), rampFromTable(at("mix_3", "gain"), 105)),  // g15
        group(ramp16FromTable(kShelf.b0, 198), ramp16FromTable(kShelf.b1, 202),
              ramp16FromTable(kShelf.a1, 194)),  // g16: P9 low gain
        group(rampTo(at("gain_5", "gain"), 0), ramp16FromTable(kShelf.b02, 200), ramp16FromTable(kShelf.b12, 204),
              ramp16FromTable(kShelf.a12, 196), rampTo(at("gain_5", "gain"), 127))},  // g17: P10 high gain
    std::tuple{modulationMuted(rampFromTable(at("gain_8", "gain"), 106), rampFromTable(at("lfo_1", "gain3"), 106),
                               rampFromTable(at("lfo_1", "gain8"), 106), rampFromTable(at("lfo_1", "gain2"), 105),
                               rampFromTable(at("lfo_1", "gain5"), 105),
                               rampFromTable(at("lfo_1", "gain7"), 105)),  // g18: P12 mode
               group(switchOver(P(12), V, 6, 6)),                          // g19: P15 feedback
               group(rampFromTable(at("mix_5", "gain3"), 214)),            // g20
               group(rampFromTable(at("mix_6", "gain2"), 217), rampFromTable(at("mix_7", "gain2"), 217)),  // g21
               group(ramp16FromTable(pairAt("lfo_1", "rate"), 78)),  // g22: P13 rate
               modulationMuted(shiftedRight(ramp16FromTable(pairAt("interpTap_1", "gain"), 180), 4),
                               shiftedRight(ramp16FromTable(pairAt("interpTap_2", "gain"), 180), 4)),  // g23: P14
               group(rampTo(kWrapper.right.level, 0), rampTo(kWrapper.left.level, 0), rampTo(at("mix_8", "gain"), 0),
                     plus(setDelayOffsetFromTable(offsetAt("delayTap_2", "tapPosition"), 64), 16384),
                     loadAndCall(P(18), 25), loadAndCall(P(20), 26)),  // g24: P17 time
               group(rampFromTable(at("mix_8", "gain"), 184)),         // g25: P18 feedback
               levelSteps(kWrapper),                                   // g26: P20
               group(rampFromTable(at("mix_9", "gain2"), 217), rampFromTable(at("mix_10", "gain2"), 217))});  // g27

// Voicing 0 runs the overdrive's groups, 1 the distortion's; only mode 1 (flanger) has a feedback path.
constexpr std::array<int32_t, 12> kOperands = {3, 6, 9, 9, 9, 9, 9, 20, 9, 9, 9, 9};

// An entry gives the parameter's number, then lowest, highest and start value and the group a
// change runs. Example: P15 starts at 102 and runs group 19, which looks in kOperands at 6 plus
// the mode. Mode 0 finds 9, the empty group; mode 1 finds 20, which sets mix_5's gain3.
// Renumbering kSteps means renumbering here.
constexpr auto kParameters = parameters(
    std::array{NumberedParameter{1, parameter(0, 127, 100, 0)},   NumberedParameter{2, parameter(0, 127, 80, 1)},
               NumberedParameter{3, parameter(0, 127, 100, 10)},  NumberedParameter{4, parameter(0, 1, 1, 11)},
               NumberedParameter{5, parameter(0, 1, 0, 12)},      NumberedParameter{6, parameter(0, 127, 80, 2)},
               NumberedParameter{7, parameter(0, 3, 0, 14)},      NumberedParameter{8, parameter(0, 1, 1, 15)},
               NumberedParameter{9, parameter(0, 127, 69, 16)},   NumberedParameter{10, parameter(0, 127, 74, 17)},
               NumberedParameter{11, parameter(0, 1, 1, 13)},     NumberedParameter{12, parameter(0, 1, 0, 18)},
               NumberedParameter{13, parameter(0, 127, 8, 22)},   NumberedParameter{14, parameter(0, 127, 30, 23)},
               NumberedParameter{15, parameter(0, 127, 102, 19)}, NumberedParameter{16, parameter(0, 127, 40, 21)},
               NumberedParameter{17, parameter(0, 127, 60, 24)},  NumberedParameter{18, parameter(0, 127, 34, 25)},
               NumberedParameter{19, parameter(0, 127, 15, 27)},  NumberedParameter{20, parameter(0, 127, 110, 26)}});

}  // namespace

// The extern declaration in the header gives this constant external linkage, which a constexpr
// variable would otherwise lack. It is the one name that leaves the file, and create is how its
// user obtains a Program.
constexpr InsertionTypeDescriptor descriptor =
    describe(0x04, 0x00, "GTR Multi 1", kCoefficients, kDelayOffsets, kParameters, kSteps.steps, kSteps.groups,
             kOperands, -1, &Program::create);

}  // namespace gs88::insertion_types::type_0400_GTR_Multi_1
