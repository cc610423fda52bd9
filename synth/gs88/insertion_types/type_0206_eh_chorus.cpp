/*
 * Enhances the left input, DC-blocks the right one, and sums both onto a single delay line that
 * two modulated taps read, one for each output. The left tap also returns to the line as feedback,
 * held over to the next call. Each side then mixes its dry signal with its tap and passes a shelf
 * pair. One program class serves both types; what differs is data: initial coefficients, step
 * groups and parameters. Coefficient indices are worked out at compile time from one table of
 * names, so both types must lay out their entries alike.
 */
#include "synth/gs88/insertion_types/type_0206_eh_chorus.hpp"

#include "synth/gs88/insertion_types/chorus_pair.hpp"
#include "synth/gs88/insertion_types/enhancer_section.hpp"
#include "synth/gs88/insertion_types/shared_graph_type.hpp"
#include "synth/gs88/insertion_types/standard_entries.hpp"

namespace gs88::insertion_types {
namespace {

using namespace gs88::descriptor;

// The initial values in which the chorus and the flanger differ.
struct Character {
    // Stays 0 for the chorus, whose steps never move mix_3.gain, so its line gets no feedback; the
    // flanger starts at 101 and changes it with parameter 9.
    int feedback;           // mix_3.gain
    int rate, rateLow;      // lfo_1
    int triangle, squared;  // lfo_1.gain2, gain3
    int tapOffset, tapOffsetLow, tapGain, tapGainLow;
    int wet;                  // mix_4.gain2 and mix_5.gain2
    int phaseOffset;          // lfo_1.offset
    int triangle2, squared2;  // lfo_1.gain6, gain7
};

#define GS88_TAP(tap, c)                                                                                    \
    coef(tap ".offset", c.tapOffset), coef(tap ".offsetLow", c.tapOffsetLow), coef(tap ".gain", c.tapGain), \
        coef(tap ".gainLow", c.tapGainLow), coef(tap ".offset2", c.tapOffset),                              \
        coef(tap ".offset2Low", c.tapOffsetLow), coef(tap ".gain2", 32)

// The order of the entries fixes the coefficient indices below, and those are taken from the
// chorus's table alone. Let c change values only: a name added, dropped or moved for one type
// would make the indices miss their cells in the flanger's block.
constexpr auto coefficientTable(const Character& c) {
    return withWrapper(std::array{coef("gain_1.gain", 127),        GS88_DC_BLOCKER_ENTRIES("dcBlocker_1"),
                                  coef("iir1_1.b0", 73),           coef("iir1_1.b1", -73),
                                  coef("iir1_1.a1", 18),           coef("gainChain_1.gain", 64),
                                  coef("gainChain_1.gain2", -128), coef("gainChain_1.gain3", -128),
                                  coef("gainChain_1.gain4", 16),   coef("iir1_2.a1", 6),
                                  coef("iir1_2.b1", -67),          coef("iir1_2.b0", 67),
                                  coef("mix_1.gain", 32),          coef("mix_1.gain2", 127),
                                  coef("gain_2.gain", 127),        GS88_DC_BLOCKER_ENTRIES("dcBlocker_2"),
                                  coef("inert.cell1", 0),          coef("gain_3.gain", 32),
                                  coef("inert.cell2", 0),          coef("mix_2.gain", 32),
                                  coef("mix_2.gain2", 32),         coef("mix_3.gain", c.feedback),
                                  coef("mix_3.gain2", 127),        GS88_DC_BLOCKER_ENTRIES("dcBlocker_3"),
                                  coef("delayWrite_1.gain", 32),   coef("lfo_1.unity", 32),
                                  coef("lfo_1.rate", c.rate),      coef("lfo_1.rateLow", c.rateLow),
                                  coef("lfo_1.gain", -128),        coef("lfo_1.gain2", c.triangle),
                                  coef("lfo_1.gain3", c.squared),  GS88_TAP("interpTap_1", c),
                                  coef("gain_4.gain", 32),         coef("mix_4.gain", 127),
                                  coef("mix_4.gain2", c.wet),      GS88_FLAT_SHELF_ENTRIES_FROM_B1("shelfPair_1"),
                                  coef("lfo_1.gain4", 32),         coef("lfo_1.offset", c.phaseOffset),
                                  coef("lfo_1.gain5", -128),       coef("lfo_1.gain6", c.triangle2),
                                  coef("lfo_1.gain7", c.squared2), GS88_TAP("interpTap_2", c),
                                  coef("gain_5.gain", 32),         coef("mix_5.gain", 127),
                                  coef("mix_5.gain2", c.wet),      GS88_FLAT_SHELF_ENTRIES_FROM_B1("shelfPair_2")});
}

#undef GS88_TAP

// The values go to the fields by position: feedback 0, rate 1 with low part 214, triangle 32,
// squared 0, tap offset 1 with low part 76, tap gain 6 with low part 52, wet 127, phase offset 64,
// triangle2 32, squared2 0.
constexpr Character kChorus = {0, 1, 214, 32, 0, 1, 76, 6, 52, 127, 64, 32, 0};
constexpr Character kFlanger = {101, 2, 116, 0, 32, 0, 51, 0, 222, 86, 0, 0, 32};

// The names and their order are the same in both types.
constexpr auto kNames = coefficientTable(kChorus);

// Both taps have the same bases, 1 and 0, and start with the same offsets and gains, so left and
// right differ just by the modulation handed to them.
constexpr std::array<DelayOffsetEntry, 5> kDelayOffsets = {{{"delayWrite_1.writePosition", 0},
                                                            {"interpTap_1.secondTapBase", 1},
                                                            {"interpTap_1.secondTapBase2", 0},
                                                            {"interpTap_2.secondTapBase", 1},
                                                            {"interpTap_2.secondTapBase2", 0}}};

consteval int16_t at(const char* instance, const char* member) {
    return coefficientIndex(kNames, instance, member);
}

constexpr WrapperIndex kWrapper = wrapperIndex(kNames);
constexpr EnhancerIndex kEnhancer =
    enhancerIndex(kNames, "gain_1", "dcBlocker_1", "iir1_1", "gainChain_1", "iir1_2", "mix_1");
constexpr DcBlockerIndex kRightDc = dcBlockerIndex(kNames, "dcBlocker_2");
constexpr DcBlockerIndex kLineDc = dcBlockerIndex(kNames, "dcBlocker_3");
constexpr ChorusLfoIndex kLfo = chorusLfoIndex(kNames);
constexpr InterpTapIndex kLeftTap = interpTapIndex(kNames, kDelayOffsets, "interpTap_1");
constexpr InterpTapIndex kRightTap = interpTapIndex(kNames, kDelayOffsets, "interpTap_2");
constexpr ShelfPairIndex kLeftShelf = shelfPairIndex(kNames, "shelfPair_1");
constexpr ShelfPairIndex kRightShelf = shelfPairIndex(kNames, "shelfPair_2");
constexpr int16_t kWrite = delayOffsetIndex(kDelayOffsets, "delayWrite_1", "writePosition");

// Holds the registers of one running effect; the samples on the line live in the DelayMemory
// passed to each call. Nothing here depends on the type: the coefficient block decides between
// chorus and flanger.
class GraphC : public DirectRunProgram<GraphC> {
public:
    void process(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory, uint64_t packedInput) override {
        sample<SingleSample>(out, b, memory, packedInput);
    }

    template <class Context>
    [[gnu::always_inline]] void sample(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory,
                                       uint64_t packedInput) {
        const Signal24 r = wrapperInput(b, kWrapper.right, rightInput(packedInput));
        // The new left sample waits in leftIn_ until the next call, while the right one is used at
        // once. The right output is held back by one call further down, so both channels come out
        // one call after their input.
        const Signal24 nextLeft = wrapperInput(b, kWrapper.left, leftInput(packedInput));
        // The right input is only DC-blocked, its gain's product unsaturated.
        const Signal24 f =
            dcBlocker(b, kRightDc, rightIntegrator_, static_cast<int32_t>(q7(b, at("gain_2", "gain"), r)));
        const Signal24 dry = sat(q5(b, at("gain_3", "gain"), f));
        const Signal24 n = enhancer_.run(b, kEnhancer, leftIn_, true);
        const Signal24 t = sat(q7(b, at("mix_2", "gain2"), dry) + q7(b, at("mix_2", "gain"), n));
        // feedback_ still holds the left tap of the previous call, as it is renewed further down.
        // The right tap is never fed back.
        const Signal24 v = sat(q7(b, at("mix_3", "gain"), feedback_) + q7(b, at("mix_3", "gain2"), t));
        const Signal24 z = dcBlocker(b, kLineDc, lineIntegrator_, v);
        // The write goes before both taps, so they read a line that already holds this sample.
        delayWrite<Context>(memory, delayOffset(b, kWrite), sat(q5(b, at("delayWrite_1", "gain"), z)));
        phase_ = advanceLfo(b, kLfo, phase_);
        const ChorusModulation m = chorusModulation(b, kLfo, phase_);
        // This value does two jobs: it is the left output's wet part now and the feedback of the
        // next call. Taking gain_4 to 0 therefore stops the feedback as well.
        feedback_ = sat(q5(b, at("gain_4", "gain"), interpTap(b, memory, kLeftTap, m.left)));
        const Signal24 left = sat(q7(b, at("mix_4", "gain"), n) + q7(b, at("mix_4", "gain2"), feedback_));
        out[0] = wrapperOutput(b, kWrapper.left, shelfPair(b, kLeftShelf, leftShelf_, left));
        const Signal24 g5 = sat(q5(b, at("gain_5", "gain"), interpTap(b, memory, kRightTap, m.right)));
        // Must come before the right shelf runs below, which overwrites y1: this is the one-call
        // hold that matches the late left input.
        out[1] = wrapperOutput(b, kWrapper.right, rightShelf_.y1);
        shelfPair(b, kRightShelf, rightShelf_, sat(q7(b, at("mix_5", "gain"), dry) + q7(b, at("mix_5", "gain2"), g5)));
        leftIn_ = nextLeft;
    }

    bool isIdle(const DelayMemory& memory, uint64_t packedInput) const override {
        // The OR is zero only when each register is zero. phase_ is left out because it keeps
        // running in silence and would hold the effect awake.
        const int32_t any = leftIn_ | rightIntegrator_ | lineIntegrator_ | feedback_ | leftShelf_.x1 | leftShelf_.u1 |
                            leftShelf_.y1 | rightShelf_.x1 | rightShelf_.u1 | rightShelf_.y1;
        // The line has to be empty too: with all registers at zero, a sample still stored in it
        // could reach a tap later.
        return packedInput == 0 && any == 0 && enhancer_.isSilent() && memory.nonZeroCount == 0;
    }

    // Keeps the LFO moving while the audio path is skipped, so the sweep stands where it would
    // have been when sound returns. The delay memory needs no work, as isIdle asks for it to be
    // empty.
    void processSilence(int32_t out[2], const CoefficientBlock& b, DelayMemory&) override {
        phase_ = advanceLfo(b, kLfo, phase_);
        writeIdleOutputs(out, b, kWrapper);
    }

    void reset() override {
        // The phase is carried over the assignment that clears the other registers, so a reset
        // does not restart the sweep. The delay memory is not touched here.
        const int32_t p = phase_;
        *this = GraphC{};
        phase_ = p;
    }

private:
    int32_t phase_ = 0;  // the only free-running register
    int32_t leftIn_ = 0;
    EnhancerSection enhancer_;
    int32_t rightIntegrator_ = 0;  // dcBlocker_2's s
    int32_t lineIntegrator_ = 0;   // dcBlocker_3's s
    int32_t feedback_ = 0;         // the previous gain_4 output
    ShelfPairState leftShelf_;
    ShelfPairState rightShelf_;  // y1 is the right output of the next call
};

constexpr std::array kShelves = {kLeftShelf, kRightShelf};

// Parameters 1 and 2 move the enhancer's drive and mix, each with an inert cell beside it.
constexpr std::array<CoefficientStep, 2> driveSteps() {
    return {rampFromTable(coefficientIndex(kNames, "gainChain_1", "gain"), 58),
            rampFromTable(coefficientIndex(kNames, "inert", "cell1"), 58)};
}
constexpr std::array<CoefficientStep, 2> mixSteps() {
    return {rampFromTable(coefficientIndex(kNames, "mix_1", "gain2"), 217),
            rampFromTable(coefficientIndex(kNames, "inert", "cell2"), 217)};
}

// A group is named by its position, and the numbers in the calls and in the parameter list must
// follow it. Parameter 6 runs g2: call(3) first takes gain_4 and gain_5 to 0, then the taps move,
// then the gains return to 32. No parameter points to g3; it is the mute for g2 and g5. The 9
// given to highGainSteps is the number of the level group.
constexpr auto kChorusSteps = stepProgram(driveSteps(),  // g0: P1
                                          mixSteps(),    // g1: P2
                                          join(group(call(3)), tapPreDelaySteps(kNames, "interpTap_1", "interpTap_2"),
                                               gainPairSteps(kNames, "gain_4", "gain_5", 32)),  // g2: P6
                                          gainPairSteps(kNames, "gain_4", "gain_5", 0),         // g3
                                          lfoRateSteps(kNames, "lfo_1"),                        // g4: P7
                                          join(group(call(3)), tapDepthSteps(kNames, "interpTap_1", "interpTap_2"),
                                               gainPairSteps(kNames, "gain_4", "gain_5", 32)),  // g5: P8
                                          balanceSteps(kNames, "mix_4", "mix_5"),               // g6: P10
                                          lowGainSteps(kShelves),                               // g7: P17
                                          highGainSteps(kWrapper, kShelves, 9),                 // g8: P18
                                          levelSteps(kWrapper));                                // g9: P20

// The mute g3 also takes the feedback gain mix_3.gain to 0, so g2 and g6 must bring it back:
// loadAndCall(P(9), 4) runs g4 with parameter 9's value before the tap gains return to 32. The
// added feedback group moves the later ones up by one, which is why highGainSteps gets 10.
constexpr auto kFlangerSteps =
    stepProgram(driveSteps(),  // g0: P1
                mixSteps(),    // g1: P2
                join(group(call(3)), tapPreDelaySteps(kNames, "interpTap_1", "interpTap_2"),
                     group(loadAndCall(P(9), 4)), gainPairSteps(kNames, "gain_4", "gain_5", 32)),  // g2: P6
                join(gainPairSteps(kNames, "gain_4", "gain_5", 0),
                     group(rampTo(coefficientIndex(kNames, "mix_3", "gain"), 0))),     // g3
                group(rampFromTable(coefficientIndex(kNames, "mix_3", "gain"), 214)),  // g4: P9
                lfoRateSteps(kNames, "lfo_1"),                                         // g5: P7
                join(group(call(3)), tapDepthSteps(kNames, "interpTap_1", "interpTap_2"), group(loadAndCall(P(9), 4)),
                     gainPairSteps(kNames, "gain_4", "gain_5", 32)),  // g6: P8
                balanceSteps(kNames, "mix_4", "mix_5"),               // g7: P10
                lowGainSteps(kShelves),                               // g8: P17
                highGainSteps(kWrapper, kShelves, 10),                // g9: P18
                levelSteps(kWrapper));                                // g10: P20

// The last argument is the step group and must match the list above. For example, parameter 7
// covers 0 to 127, starts at 8 and runs g4, the LFO rate.
constexpr auto kChorusParameters = parameters(
    std::array{NumberedParameter{1, parameter(0, 127, 64, 0)}, NumberedParameter{2, parameter(0, 127, 127, 1)},
               NumberedParameter{6, parameter(0, 127, 64, 2)}, NumberedParameter{7, parameter(0, 127, 8, 4)},
               NumberedParameter{8, parameter(0, 127, 101, 5)}, NumberedParameter{10, parameter(0, 127, 64, 6)},
               NumberedParameter{17, parameter(0, 127, 64, 7)}, NumberedParameter{18, parameter(0, 127, 64, 8)},
               NumberedParameter{20, parameter(0, 127, 80, 9)}});

// From the rate on, group numbers are one higher than the chorus's, since parameter 9 takes g4:
// parameter 7 runs g5 here.
constexpr auto kFlangerParameters = parameters(
    std::array{NumberedParameter{1, parameter(0, 127, 64, 0)}, NumberedParameter{2, parameter(0, 127, 127, 1)},
               NumberedParameter{6, parameter(0, 127, 16, 2)}, NumberedParameter{7, parameter(0, 127, 11, 5)},
               NumberedParameter{8, parameter(0, 127, 24, 6)}, NumberedParameter{9, parameter(0, 127, 104, 4)},
               NumberedParameter{10, parameter(0, 127, 48, 7)}, NumberedParameter{17, parameter(0, 127, 64, 8)},
               NumberedParameter{18, parameter(0, 127, 64, 9)}, NumberedParameter{20, parameter(0, 127, 96, 10)}});

}  // namespace

// Table, parameters and steps must come from the same variant, as the group numbers differ between
// the two; GraphC and the delay offsets serve both.
GS88_SHARED_GRAPH_TYPE(type_0206_EH_Chorus, GraphC, 0x02, 0x06, "EH -> Chorus", coefficientTable(kChorus),
                       kDelayOffsets, kChorusParameters, kChorusSteps)

GS88_SHARED_GRAPH_TYPE(type_0207_EH_Flanger, GraphC, 0x02, 0x07, "EH -> Flanger", coefficientTable(kFlanger),
                       kDelayOffsets, kFlangerParameters, kFlangerSteps)

}  // namespace gs88::insertion_types
