/*
 * Chains two stages: both inputs are summed onto a modulated line read by a left and a right tap,
 * and that stage's stereo result is summed again onto a plain delay line with one tap. Each stage
 * has its own DC blocker and its own feedback, held over one call; both lines lie in the same
 * delay memory. Each side then mixes the first stage's result with the delay and passes a shelf
 * pair. The chorus and flanger variants run the same program with their own coefficients, steps
 * and parameters, found through one shared table of names.
 */
#include "synth/gs88/insertion_types/type_0209_cho_delay.hpp"

#include "synth/gs88/insertion_types/chorus_pair.hpp"
#include "synth/gs88/insertion_types/shared_graph_type.hpp"
#include "synth/gs88/insertion_types/standard_entries.hpp"

namespace gs88::insertion_types {
namespace {

using namespace gs88::descriptor;

// The initial values in which the chorus and the flanger differ.
struct Character {
    // The chorus keeps 0 here, as none of its steps moves mix_2.gain; the flanger starts at 101
    // and ties it to parameter 4.
    int feedback;           // mix_2.gain
    int rateLow;            // lfo_1
    int triangle, squared;  // lfo_1.gain2, gain3
    int tapOffsetLow, tapGain, tapGainLow;
    int phaseOffset;          // lfo_1.offset
    int triangle2, squared2;  // lfo_1.gain6, gain7
};

// Both offsets of a tap get the same values, so they start level. The entry names are joined from
// string literals, which is why this is a macro and tap must be a literal.
#define GS88_TAP(tap, c)                                                                                      \
    coef(tap ".offset", 0), coef(tap ".offsetLow", c.tapOffsetLow), coef(tap ".gain", c.tapGain),             \
        coef(tap ".gainLow", c.tapGainLow), coef(tap ".offset2", 0), coef(tap ".offset2Low", c.tapOffsetLow), \
        coef(tap ".gain2", 32)

// Entry order decides the coefficient indices, and these are computed once, from the chorus's
// table. What is the same in both types, such as the rate's high part 2, stands here as a
// constant; c may change values but not names or their order, or the program would read wrong
// cells for the flanger.
constexpr auto coefficientTable(const Character& c) {
    return withWrapper(std::array{coef("mix_1.gain", 32),
                                  coef("mix_1.gain2", 32),
                                  coef("mix_2.gain", c.feedback),
                                  coef("mix_2.gain2", 127),
                                  GS88_DC_BLOCKER_ENTRIES("dcBlocker_1"),
                                  coef("delayWrite_1.gain", 32),
                                  coef("lfo_1.unity", 32),
                                  coef("lfo_1.rate", 2),
                                  coef("lfo_1.rateLow", c.rateLow),
                                  coef("lfo_1.gain", -128),
                                  coef("lfo_1.gain2", c.triangle),
                                  coef("lfo_1.gain3", c.squared),
                                  GS88_TAP("interpTap_1", c),
                                  coef("gain_1.gain", 32),
                                  coef("mix_3.gain", 127),
                                  coef("mix_3.gain2", 127),
                                  coef("lfo_1.gain4", 32),
                                  coef("lfo_1.offset", c.phaseOffset),
                                  coef("lfo_1.gain5", -128),
                                  coef("lfo_1.gain6", c.triangle2),
                                  coef("lfo_1.gain7", c.squared2),
                                  GS88_TAP("interpTap_2", c),
                                  coef("gain_2.gain", 32),
                                  coef("mix_4.gain", 127),
                                  coef("mix_4.gain2", 127),
                                  coef("mix_5.gain", 32),
                                  coef("mix_5.gain2", 32),
                                  coef("mix_6.gain", 0),
                                  coef("mix_6.gain2", 127),
                                  GS88_DC_BLOCKER_ENTRIES("dcBlocker_2"),
                                  coef("delayWrite_2.gain", 32),
                                  coef("inert.cell1", 0),
                                  coef("inert.cell2", 0),
                                  coef("gainChain_1.coefficient", 0),
                                  coef("gainChain_1.gain", 127),
                                  coef("gainChain_1.gainLow", 255),
                                  coef("gainChain_1.gain2", 32),
                                  coef("mix_7.gain", 127),
                                  coef("mix_7.gain2", 64),
                                  GS88_FLAT_SHELF_ENTRIES_FROM_B1("shelfPair_1"),
                                  coef("mix_8.gain", 127),
                                  coef("mix_8.gain2", 64),
                                  GS88_FLAT_SHELF_ENTRIES_FROM_B1("shelfPair_2")});
}

#undef GS88_TAP

// Filled by position: feedback 0, rateLow 214, triangle 32, squared 0, tapOffsetLow 76, tapGain 6
// with tapGainLow 52, phaseOffset 64, triangle2 32, squared2 0.
constexpr Character kChorus = {0, 214, 32, 0, 76, 6, 52, 64, 32, 0};
// The LFO weights are the chorus's turned round, triangle 0 and squared 32 in both sets, and the
// phase offset is 0 instead of 64.
constexpr Character kFlanger = {101, 116, 0, 32, 51, 0, 222, 0, 0, 32};

// The names and their order are the same in both types.
constexpr auto kNames = coefficientTable(kChorus);

// The modulated stage's line is written at 0, the delay's at 16384; the delay time is the tap's distance from it.
constexpr std::array<DelayOffsetEntry, 7> kDelayOffsets = {{{"delayWrite_1.writePosition", 0},
                                                            {"interpTap_1.secondTapBase", 1},
                                                            {"interpTap_1.secondTapBase2", 0},
                                                            {"interpTap_2.secondTapBase", 1},
                                                            {"interpTap_2.secondTapBase2", 0},
                                                            {"delayWrite_2.writePosition", 16384},
                                                            {"delayTap_1.tapPosition", 24384}}};

// As a consteval function it leaves the name search to the compiler, so the sample code works with
// plain numbers; its arguments must be constants.
consteval int16_t at(const char* instance, const char* member) {
    return coefficientIndex(kNames, instance, member);
}
consteval CoefficientPair pairAt(const char* instance, const char* member) {
    return pairIndex(kNames, instance, member);
}
consteval int16_t offsetAt(const char* instance, const char* member) {
    return delayOffsetIndex(kDelayOffsets, instance, member);
}

constexpr WrapperIndex kWrapper = wrapperIndex(kNames);
constexpr DcBlockerIndex kModulatedDc = dcBlockerIndex(kNames, "dcBlocker_1");
constexpr DcBlockerIndex kDelayDc = dcBlockerIndex(kNames, "dcBlocker_2");
constexpr ChorusLfoIndex kLfo = chorusLfoIndex(kNames);
constexpr InterpTapIndex kLeftTap = interpTapIndex(kNames, kDelayOffsets, "interpTap_1");
constexpr InterpTapIndex kRightTap = interpTapIndex(kNames, kDelayOffsets, "interpTap_2");
constexpr ShelfPairIndex kLeftShelf = shelfPairIndex(kNames, "shelfPair_1");
constexpr ShelfPairIndex kRightShelf = shelfPairIndex(kNames, "shelfPair_2");

// One instance carries the registers of both stages; the lines themselves are in the DelayMemory
// handed in. Which variant runs is decided by the coefficient block, not by this class.
class GraphE : public DirectRunProgram<GraphE> {
public:
    void process(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory, uint64_t packedInput) override {
        sample<SingleSample>(out, b, memory, packedInput);
    }

    template <class Context>
    [[gnu::always_inline]] void sample(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory,
                                       uint64_t packedInput) {
        const Signal24 r = wrapperInput(b, kWrapper.right, rightInput(packedInput));
        // The left channel works on the sample of the call before, the right on the current one.
        // The right output is sent one call late at the end, which brings the two back in step.
        const Signal24 nextLeft = wrapperInput(b, kWrapper.left, leftInput(packedInput));
        const Signal24 x = sat(q7(b, at("mix_1", "gain"), leftIn_) + q7(b, at("mix_1", "gain2"), r));
        // The register holds the left tap of the previous call, since this call's tap is read
        // after the write. The right tap never goes into the loop.
        const Signal24 m = sat(q7(b, at("mix_2", "gain"), modulatedFeedback_) + q7(b, at("mix_2", "gain2"), x));
        const Signal24 e = dcBlocker(b, kModulatedDc, modulatedIntegrator_, m);
        // Written before the taps are read, so both see a line that already holds this sample.
        delayWrite<Context>(memory, delayOffset(b, offsetAt("delayWrite_1", "writePosition")),
                            sat(q5(b, at("delayWrite_1", "gain"), e)));
        phase_ = advanceLfo(b, kLfo, phase_);
        const ChorusModulation mod = chorusModulation(b, kLfo, phase_);
        modulatedFeedback_ = sat(q5(b, at("gain_1", "gain"), interpTap(b, memory, kLeftTap, mod.left)));
        // The dry part is leftIn_ and not nextLeft, as it must be the same sample that went into
        // the line in this call.
        const Signal24 left1 =
            sat(q7(b, at("mix_3", "gain"), leftIn_) + q7(b, at("mix_3", "gain2"), modulatedFeedback_));
        const Signal24 c2 = sat(q5(b, at("gain_2", "gain"), interpTap(b, memory, kRightTap, mod.right)));
        const Signal24 right1 = sat(q7(b, at("mix_4", "gain"), r) + q7(b, at("mix_4", "gain2"), c2));
        // The delay is fed with the finished first stage, dry and modulated parts together, so the
        // balance of parameter 5 also decides how much of the modulation is repeated.
        const Signal24 sum = sat(q7(b, at("mix_5", "gain"), left1) + q7(b, at("mix_5", "gain2"), right1));
        const Signal24 v = sat(q7(b, at("mix_6", "gain"), delayFeedback_) + q7(b, at("mix_6", "gain2"), sum));
        const Signal24 z = dcBlocker(b, kDelayDc, delayIntegrator_, v);
        // The second line shares the memory with the modulated one, which is written at 0. This
        // write sits at 16384, so the tap's offset has to be counted from there as well.
        delayWrite<Context>(memory, delayOffset(b, offsetAt("delayWrite_2", "writePosition")),
                            sat(q5(b, at("delayWrite_2", "gain"), z)));
        const Signal24 e0 = delayRead(memory, delayOffset(b, offsetAt("delayTap_1", "tapPosition")));
        // Parameter 8's gain pair sits within the loop: turning the delay level down also shortens
        // the run of repeats.
        delayFeedback_ =
            sat(q5(b, at("gainChain_1", "gain2"),
                   sat(q7(b, at("gainChain_1", "coefficient"), e0) + w15(b, pairAt("gainChain_1", "gain"), e0))));
        const Signal24 left = sat(q7(b, at("mix_7", "gain"), left1) + q7(b, at("mix_7", "gain2"), delayFeedback_));
        out[0] = wrapperOutput(b, kWrapper.left, shelfPair(b, kLeftShelf, leftShelf_, left));
        // y1 still holds the last call's result; the shelf below replaces it, so these two
        // statements must keep their order.
        out[1] = wrapperOutput(b, kWrapper.right, rightShelf_.y1);
        shelfPair(b, kRightShelf, rightShelf_,
                  sat(q7(b, at("mix_8", "gain"), right1) + q7(b, at("mix_8", "gain2"), delayFeedback_)));
        leftIn_ = nextLeft;
    }

    bool isIdle(const DelayMemory& memory, uint64_t packedInput) const override {
        // phase_ is not in the list: it runs on without any input, so its value says nothing about
        // sound still to come.
        const int32_t any = leftIn_ | modulatedIntegrator_ | modulatedFeedback_ | delayIntegrator_ | delayFeedback_ |
                            leftShelf_.x1 | leftShelf_.u1 | leftShelf_.y1 | rightShelf_.x1 | rightShelf_.u1 |
                            rightShelf_.y1;
        // One count covers both lines, as they lie in the same memory.
        return packedInput == 0 && any == 0 && memory.nonZeroCount == 0;
    }

    void processSilence(int32_t out[2], const CoefficientBlock& b, DelayMemory&) override {
        // The same step as in sample, so after a silence the sweep goes on as if no call had been
        // skipped.
        phase_ = advanceLfo(b, kLfo, phase_);
        writeIdleOutputs(out, b, kWrapper);
    }

    void reset() override {
        // Saved around the assignment that replaces the object, so the sweep does not jump on a
        // reset; samples stored in the delay memory are left alone.
        const int32_t p = phase_;
        *this = GraphE{};
        phase_ = p;
    }

private:
    int32_t phase_ = 0;  // the only free-running register
    int32_t leftIn_ = 0;
    int32_t modulatedIntegrator_ = 0;  // dcBlocker_1's s
    int32_t modulatedFeedback_ = 0;    // the previous gain_1 output
    int32_t delayIntegrator_ = 0;      // dcBlocker_2's s
    int32_t delayFeedback_ = 0;        // the previous gainChain_1 output
    ShelfPairState leftShelf_;
    ShelfPairState rightShelf_;  // y1 is the right output of the next call
};

constexpr std::array kShelves = {kLeftShelf, kRightShelf};

// The delay stage's groups from the delay time on; first is the number of the delay time's group.
constexpr auto delayTimeSteps(int first) {
    // Mutes, moves the tap, restores the feedback from parameter 7, then opens the tap again. The
    // mute and feedback groups must follow directly: first = 5 calls g6 and g7. The plus adds the
    // line's write position to the delay time from the table: a time of 8000 gives 24384, the
    // tap's initial offset.
    return group(call(first + 1), plus(setDelayOffsetFromTable(offsetAt("delayTap_1", "tapPosition"), 190), 16384),
                 loadAndCall(P(7), first + 2), rampTo(at("gainChain_1", "gain2"), 32));
}
constexpr std::array<CoefficientStep, 2> delayMuteSteps() {
    // Closes both the tap's gain and the loop; delayTimeSteps must undo each of them, the first
    // with 32 and the second with parameter 7's value.
    return {rampTo(at("gainChain_1", "gain2"), 0), rampTo(at("mix_6", "gain"), 0)};
}
constexpr std::array<CoefficientStep, 1> delayFeedbackSteps() {
    return {rampFromTable(at("mix_6", "gain"), 214)};
}
constexpr std::array<CoefficientStep, 2> delayLevelSteps() {
    return {ramp16FromTable(pairAt("gainChain_1", "gain"), 192),
            ramp16FromTable(at("inert", "cell1"), at("inert", "cell2"), 191)};
}

// Parameters 1 and 3 both move the taps, so g0 and g3 each begin with g1, which takes gain_1 and
// gain_2 to 0, and end by raising them to 32. The 5 for delayTimeSteps is that group's own
// position and the 12 for highGainSteps that of the level group; both change if a group is added
// before them.
constexpr auto kChorusSteps = stepProgram(join(group(call(1)), tapPreDelaySteps(kNames, "interpTap_1", "interpTap_2"),
                                               gainPairSteps(kNames, "gain_1", "gain_2", 32)),  // g0: P1 pre-delay
                                          gainPairSteps(kNames, "gain_1", "gain_2", 0),         // g1
                                          lfoRateSteps(kNames, "lfo_1"),                        // g2: P2 rate
                                          join(group(call(1)), tapDepthSteps(kNames, "interpTap_1", "interpTap_2"),
                                               gainPairSteps(kNames, "gain_1", "gain_2", 32)),  // g3: P3 depth
                                          balanceSteps(kNames, "mix_3", "mix_4"),               // g4: P5 balance
                                          delayTimeSteps(5),                                    // g5: P6 delay time
                                          delayMuteSteps(),                                     // g6
                                          delayFeedbackSteps(),                                 // g7: P7 feedback
                                          delayLevelSteps(),                                    // g8: P8 delay level
                                          balanceSteps(kNames, "mix_7", "mix_8"),               // g9: P10 balance
                                          lowGainSteps(kShelves),                               // g10: P17
                                          highGainSteps(kWrapper, kShelves, 12),                // g11: P18
                                          levelSteps(kWrapper));                                // g12: P20

// Here g1 also sets the modulated stage's feedback to 0, and g0 and g4 bring it back with
// loadAndCall(P(4), 2), which runs g2 on parameter 4's value. That added group puts the delay time
// at g6 and the level at g13.
constexpr auto kFlangerSteps =
    stepProgram(join(group(call(1)), tapPreDelaySteps(kNames, "interpTap_1", "interpTap_2"),
                     group(loadAndCall(P(4), 2)), gainPairSteps(kNames, "gain_1", "gain_2", 32)),  // g0: P1 pre-delay
                join(gainPairSteps(kNames, "gain_1", "gain_2", 0), group(rampTo(at("mix_2", "gain"), 0))),  // g1
                group(rampFromTable(at("mix_2", "gain"), 214)),  // g2: P4 feedback
                lfoRateSteps(kNames, "lfo_1"),                   // g3: P2 rate
                join(group(call(1)), tapDepthSteps(kNames, "interpTap_1", "interpTap_2"), group(loadAndCall(P(4), 2)),
                     gainPairSteps(kNames, "gain_1", "gain_2", 32)),  // g4: P3 depth
                balanceSteps(kNames, "mix_3", "mix_4"),               // g5: P5 balance
                delayTimeSteps(6),                                    // g6: P6 delay time
                delayMuteSteps(),                                     // g7
                delayFeedbackSteps(),                                 // g8: P7 feedback
                delayLevelSteps(),                                    // g9: P8 delay level
                balanceSteps(kNames, "mix_7", "mix_8"),               // g10: P10 balance
                lowGainSteps(kShelves),                               // g11: P17
                highGainSteps(kWrapper, kShelves, 13),                // g12: P18
                levelSteps(kWrapper));                                // g13: P20

// Each last argument is a position in kChorusSteps: parameter 6 starts at 111 and runs g5. g1 and
// g6 are absent, as other groups call them.
constexpr auto kChorusParameters = parameters(
    std::array{NumberedParameter{1, parameter(0, 127, 10, 0)}, NumberedParameter{2, parameter(0, 127, 9, 2)},
               NumberedParameter{3, parameter(0, 127, 120, 3)}, NumberedParameter{5, parameter(0, 127, 64, 4)},
               NumberedParameter{6, parameter(0, 127, 111, 5)}, NumberedParameter{7, parameter(0, 127, 80, 7)},
               NumberedParameter{8, parameter(0, 127, 127, 8)}, NumberedParameter{10, parameter(0, 127, 48, 9)},
               NumberedParameter{17, parameter(0, 127, 64, 10)}, NumberedParameter{18, parameter(0, 127, 64, 11)},
               NumberedParameter{20, parameter(0, 127, 127, 12)}});

// Parameter 4 is present in this list alone and takes g2, so parameter 2 runs g3 where the chorus
// has g2, and the later numbers are one higher too.
constexpr auto kFlangerParameters = parameters(
    std::array{NumberedParameter{1, parameter(0, 127, 16, 0)}, NumberedParameter{2, parameter(0, 127, 11, 3)},
               NumberedParameter{3, parameter(0, 127, 24, 4)}, NumberedParameter{4, parameter(0, 127, 104, 2)},
               NumberedParameter{5, parameter(0, 127, 64, 5)}, NumberedParameter{6, parameter(0, 127, 111, 6)},
               NumberedParameter{7, parameter(0, 127, 80, 8)}, NumberedParameter{8, parameter(0, 127, 127, 9)},
               NumberedParameter{10, parameter(0, 127, 48, 10)}, NumberedParameter{17, parameter(0, 127, 64, 11)},
               NumberedParameter{18, parameter(0, 127, 64, 12)}, NumberedParameter{20, parameter(0, 127, 127, 13)}});

}  // namespace

// Table, parameters and steps must be of the same variant, for the group numbers differ; GraphE
// and the delay offsets serve both.
GS88_SHARED_GRAPH_TYPE(type_0209_Cho_Delay, GraphE, 0x02, 0x09, "Cho -> Delay", coefficientTable(kChorus),
                       kDelayOffsets, kChorusParameters, kChorusSteps)

GS88_SHARED_GRAPH_TYPE(type_020a_FL_Delay, GraphE, 0x02, 0x0A, "FL -> Delay", coefficientTable(kFlanger), kDelayOffsets,
                       kFlangerParameters, kFlangerSteps)

}  // namespace gs88::insertion_types
