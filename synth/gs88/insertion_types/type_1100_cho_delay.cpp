/*
 * Runs two separate effects side by side: the left input goes through a modulated line with two
 * voices, the right input through a feedback delay. Their results can be placed anywhere between
 * the two outputs, each of which ends in a shelving stage. The chorus and the flanger share the
 * processing class and the delay layout; they differ in starting values, parameters and step
 * groups. The coefficient names stand in the same order for both, so one set of indices serves the
 * class and both step programs.
 */
#include "synth/gs88/insertion_types/type_1100_cho_delay.hpp"

#include "synth/gs88/insertion_types/chorus_pair.hpp"
#include "synth/gs88/insertion_types/shared_graph_type.hpp"
#include "synth/gs88/insertion_types/standard_entries.hpp"

namespace gs88::insertion_types {
namespace {

using namespace gs88::descriptor;

// The initial values in which the chorus and the flanger differ.
struct Character {
    int feedback;           // mix_1.gain: the modulated line's own feedback
    int rate, rateLow;      // lfo_1
    int triangle, squared;  // lfo_1.gain2, gain3
    // One low byte serves both offset pairs of both taps, while tapGain and tapGainLow are the
    // halves of a 16-bit sweep depth.
    int tapOffsetLow, tapGain, tapGainLow;
    int triangle2, squared2;  // lfo_1.gain6, gain7
    int delayWet;             // mix_5.gain2
};

// The high halves of the offsets are 0 in both types. The macro expands to nothing but table
// entries, so both taps start with the same offsets and depth.
#define GS88_TAP(tap, c)                                                                                      \
    coef(tap ".offset", 0), coef(tap ".offsetLow", c.tapOffsetLow), coef(tap ".gain", c.tapGain),             \
        coef(tap ".gainLow", c.tapGainLow), coef(tap ".offset2", 0), coef(tap ".offset2Low", c.tapOffsetLow), \
        coef(tap ".gain2", 32)

// The values depend on the character, but names and order do not. That must stay so, because the
// indices are looked up once and used for both types.
constexpr auto coefficientTable(const Character& c) {
    return withWrapper(std::array{coef("mix_1.gain", c.feedback),
                                  coef("mix_1.gain2", 127),
                                  GS88_DC_BLOCKER_ENTRIES("dcBlocker_1"),
                                  coef("delayWrite_1.gain", 32),
                                  coef("lfo_1.unity", 32),
                                  coef("lfo_1.rate", c.rate),
                                  coef("lfo_1.rateLow", c.rateLow),
                                  coef("lfo_1.gain", -128),
                                  coef("lfo_1.gain2", c.triangle),
                                  coef("lfo_1.gain3", c.squared),
                                  GS88_TAP("interpTap_1", c),
                                  coef("lfo_1.gain4", 32),
                                  coef("lfo_1.offset", 64),
                                  coef("lfo_1.gain5", -128),
                                  coef("lfo_1.gain6", c.triangle2),
                                  coef("lfo_1.gain7", c.squared2),
                                  GS88_TAP("interpTap_2", c),
                                  coef("mix_2.gain", 64),
                                  coef("mix_2.gain2", 64),
                                  coef("gain_1.gain", 32),
                                  coef("mix_3.gain", 127),
                                  coef("mix_3.gain2", 127),
                                  coef("gain_2.gain", 127),
                                  coef("mix_4.gain", 64),
                                  coef("mix_4.gain2", 127),
                                  GS88_DC_BLOCKER_ENTRIES("dcBlocker_2"),
                                  coef("delayWrite_2.gain", 32),
                                  coef("inert.cell1", 0),
                                  coef("inert.cell2", 0),
                                  coef("gainChain_1.coefficient", 0),
                                  coef("gainChain_1.gain", 127),
                                  coef("gainChain_1.gainLow", 255),
                                  coef("gainChain_1.gain2", 32),
                                  coef("mix_5.gain", 127),
                                  coef("mix_5.gain2", c.delayWet),
                                  coef("gain_3.gain", 127),
                                  coef("mix_6.gain", 127),
                                  coef("mix_6.gain2", 0),
                                  GS88_FLAT_SHELF_ENTRIES_FROM_B1("shelfPair_1"),
                                  coef("mix_7.gain", 0),
                                  coef("mix_7.gain2", 127),
                                  GS88_FLAT_SHELF_ENTRIES_FROM_B1("shelfPair_2")});
}

#undef GS88_TAP

// The values are matched to the fields by position, and as they are plain ints a swapped pair
// would still compile. The rate is 1 * 256 + 214 = 470 and the sweep depth 6 * 256 + 52 = 1588.
// The feedback is 0, and the sweep uses the triangle.
constexpr Character kChorus = {0, 1, 214, 32, 0, 76, 6, 52, 32, 0, 64};
// Against the chorus, the rate is a little higher (2 * 256 + 116 = 628) and the depth about a
// seventh (222). The feedback starts at 101, and the squared wave replaces the triangle.
constexpr Character kFlanger = {101, 2, 116, 0, 32, 51, 0, 222, 0, 32, 86};

// The names and their order are the same in both types.
constexpr auto kNames = coefficientTable(kChorus);

// The modulated voices read the line written at 0; the delay is the tap's distance from the line at 16384.
constexpr std::array<DelayOffsetEntry, 7> kDelayOffsets = {{{"delayWrite_1.writePosition", 0},
                                                            {"interpTap_1.secondTapBase", 1},
                                                            {"interpTap_1.secondTapBase2", 0},
                                                            {"interpTap_2.secondTapBase", 1},
                                                            {"interpTap_2.secondTapBase2", 0},
                                                            {"delayWrite_2.writePosition", 16384},
                                                            {"delayTap_1.tapPosition", 24384}}};

// Looks names up in the chorus table, which is valid for the flanger too because both tables come
// from the same function.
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
constexpr InterpTapIndex kFirstTap = interpTapIndex(kNames, kDelayOffsets, "interpTap_1");
constexpr InterpTapIndex kSecondTap = interpTapIndex(kNames, kDelayOffsets, "interpTap_2");
constexpr ShelfPairIndex kLeftShelf = shelfPairIndex(kNames, "shelfPair_1");
constexpr ShelfPairIndex kRightShelf = shelfPairIndex(kNames, "shelfPair_2");

// One class for both types: it does not know which one it runs, as the difference lies entirely in
// the coefficients it is given.
class GraphG : public DirectRunProgram<GraphG> {
public:
    void process(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory, uint64_t packedInput) override {
        sample<SingleSample>(out, b, memory, packedInput);
    }

    // The left input is used one call late and the right output is sent one call late, which keeps
    // both channels at the same delay. The left and right effects share no signal until the output
    // mixes.
    template <class Context>
    [[gnu::always_inline]] void sample(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory,
                                       uint64_t packedInput) {
        const Signal24 r = wrapperInput(b, kWrapper.right, rightInput(packedInput));
        const Signal24 nextLeft = wrapperInput(b, kWrapper.left, leftInput(packedInput));
        // Adds the first voice of the previous call to the held left input. In the chorus gain
        // starts at 0, so the line gets the input alone.
        const Signal24 h = sat(q7(b, at("mix_1", "gain"), modulatedFeedback_) + q7(b, at("mix_1", "gain2"), leftIn_));
        const Signal24 m = dcBlocker(b, kModulatedDc, modulatedIntegrator_, h);
        delayWrite<Context>(memory, delayOffset(b, offsetAt("delayWrite_1", "writePosition")),
                            sat(q5(b, at("delayWrite_1", "gain"), m)));
        // The phase moves before the modulation is taken from it, and once per sample; both voices
        // use values derived from the same phase.
        phase_ = advanceLfo(b, kLfo, phase_);
        const ChorusModulation mod = chorusModulation(b, kLfo, phase_);
        // Both voices read their words before the delay line's write of this call.
        const Signal24 y1 = interpTap(b, memory, kFirstTap, mod.left);
        const Signal24 y2 = interpTap(b, memory, kSecondTap, mod.right);
        // The delay's loop is closed here with the output of the previous call, as delayFeedback_
        // is renewed further down.
        const Signal24 z = sat(q7(b, at("mix_4", "gain"), delayFeedback_) + q7(b, at("mix_4", "gain2"), r));
        const Signal24 w = dcBlocker(b, kDelayDc, delayIntegrator_, z);
        delayWrite<Context>(memory, delayOffset(b, offsetAt("delayWrite_2", "writePosition")),
                            sat(q5(b, at("delayWrite_2", "gain"), w)));
        // Just the first voice is fed back; the second is heard but does not return to the line.
        modulatedFeedback_ = y1;
        // Uses leftIn_ as the dry signal, so it has to come before leftIn_ takes the new input at
        // the end. That is the same sample the line was fed with.
        const Signal24 left1 = modulatedSide(b, y1, y2);
        const Signal24 e0 = delayRead(memory, delayOffset(b, offsetAt("delayTap_1", "tapPosition")));
        // The scaled tap is both the delay's output and what the next call feeds back. The level
        // pair and gain2 therefore act on the repeats too, and setting gain2 to 0 silences output
        // and loop together.
        delayFeedback_ =
            sat(q5(b, at("gainChain_1", "gain2"),
                   sat(w15(b, pairAt("gainChain_1", "gain"), e0) + q7(b, at("gainChain_1", "coefficient"), e0))));
        const Signal24 wet = sat(q7(b, at("mix_5", "gain"), r) + q7(b, at("mix_5", "gain2"), delayFeedback_));
        const Signal24 right1 = sat(q7(b, at("gain_3", "gain"), wet));
        // In the table mix_6 is 127 and 0, and mix_7 is 0 and 127, so the left effect starts on
        // the left output and the delay on the right.
        const Signal24 left = sat(q7(b, at("mix_6", "gain"), left1) + q7(b, at("mix_6", "gain2"), right1));
        out[0] = wrapperOutput(b, kWrapper.left, shelfPair(b, kLeftShelf, leftShelf_, left));
        // Reads the shelf's last result before the next statement replaces it. Swapping the two
        // would send the right channel out one sample earlier than the left.
        out[1] = wrapperOutput(b, kWrapper.right, rightShelf_.y1);
        shelfPair(b, kRightShelf, rightShelf_,
                  sat(q7(b, at("mix_7", "gain"), left1) + q7(b, at("mix_7", "gain2"), right1)));
        leftIn_ = nextLeft;
    }

    // The registers are joined so that one comparison tells whether any still holds signal. The
    // LFO phase is left out because it never settles, and the memory's count covers what is still
    // stored in the two lines.
    bool isIdle(const DelayMemory& memory, uint64_t packedInput) const override {
        const int32_t any = leftIn_ | modulatedIntegrator_ | modulatedFeedback_ | delayIntegrator_ | delayFeedback_ |
                            leftShelf_.x1 | leftShelf_.u1 | leftShelf_.y1 | rightShelf_.x1 | rightShelf_.u1 |
                            rightShelf_.y1;
        return packedInput == 0 && any == 0 && memory.nonZeroCount == 0;
    }

    // Keeps the LFO moving through silence, so the sweep is not frozen where the sound stopped.
    void processSilence(int32_t out[2], const CoefficientBlock& b, DelayMemory&) override {
        phase_ = advanceLfo(b, kLfo, phase_);
        writeIdleOutputs(out, b, kWrapper);
    }

    void reset() override {
        // Assigning a fresh object clears the registers, including ones added later, so the phase
        // has to be saved first and put back. Another register meant to survive a reset would need
        // the same.
        const int32_t p = phase_;
        *this = GraphG{};
        phase_ = p;
    }

private:
    // The two voices mixed, scaled, balanced against the dry left input and levelled.
    Signal24 modulatedSide(const CoefficientBlock& b, int32_t y1, int32_t y2) const {
        const Signal24 voices = sat(q7(b, at("mix_2", "gain"), y1) + q7(b, at("mix_2", "gain2"), y2));
        const Signal24 wet = sat(q5(b, at("gain_1", "gain"), voices));
        // The voices have already passed gain_1, which the step groups close while the taps move.
        // The dry input bypasses that gain, so it stays audible during the mute.
        const Signal24 c = sat(q7(b, at("mix_3", "gain"), leftIn_) + q7(b, at("mix_3", "gain2"), wet));
        return sat(q7(b, at("gain_2", "gain"), c));
    }

    int32_t phase_ = 0;  // the only free-running register
    // The left input of the previous call, used for the modulated line and for the dry part of its
    // mix.
    int32_t leftIn_ = 0;
    int32_t modulatedIntegrator_ = 0;  // dcBlocker_1's s
    int32_t modulatedFeedback_ = 0;    // the previous interpTap_1 result
    int32_t delayIntegrator_ = 0;      // dcBlocker_2's s
    int32_t delayFeedback_ = 0;        // the previous gainChain_1 output
    ShelfPairState leftShelf_;
    ShelfPairState rightShelf_;  // y1 is the right output of the next call
};

// One parameter drives both weights: gain2 is the effect and gain the dry signal, each with its
// own table. The caller must name a mix laid out that way, as mix_3 and mix_5 are.
constexpr std::array<CoefficientStep, 2> dryWetSteps(const char* mix) {
    return {rampFromTable(coefficientIndex(kNames, mix, "gain2"), 216),
            rampFromTable(coefficientIndex(kNames, mix, "gain"), 215)};
}

// The delay time (tap distance from the line at 16384) with the delay's output muted meanwhile; first is the
// number of the delay time's group.
constexpr auto delayTimeSteps(int first) {
    // The steps must keep this order: close the chain, move the tap, run the feedback group with
    // P7, open the chain to 32. That group follows this one directly, hence first + 1: 5 in the
    // chorus and 6 in the flanger. The table gives a distance, so 16384 is added; the starting
    // position of 24384 is a distance of 8000.
    return group(rampTo(at("gainChain_1", "gain2"), 0),
                 plus(setDelayOffsetFromTable(offsetAt("delayTap_1", "tapPosition"), 190), 16384),
                 loadAndCall(P(7), first + 1), rampTo(at("gainChain_1", "gain2"), 32));
}

// Sets how much of the delay's output returns to its line, using the same table as the flanger's
// own feedback.
constexpr auto delayFeedbackSteps() {
    return group(rampFromTable(at("mix_4", "gain"), 214));
}
// The pair scales the tap ahead of both output and loop, so a lower level also makes the repeats
// die away faster.
constexpr auto delayLevelSteps() {
    return group(ramp16FromTable(pairAt("gainChain_1", "gain"), 192),
                 ramp16FromTable(at("inert", "cell1"), at("inert", "cell2"), 191));
}
// One effect's place in the two outputs: member "gain" places the left effect, "gain2" the right one.
constexpr auto outputBalanceSteps(const char* member) {
    // The two tables weigh the same effect in the left and in the right output. P16 starts at 0,
    // where the coefficient table has the left effect fully left; P18 starts at 127, with the
    // delay fully right.
    return group(rampFromTable(coefficientIndex(kNames, "mix_6", member), 188),
                 rampFromTable(coefficientIndex(kNames, "mix_7", member), 189));
}
// Sets the level of one whole effect, dry part included, because gain_2 and gain_3 come after the
// dry and wet signals are mixed.
constexpr auto effectLevelSteps(const char* gain) {
    return group(rampFromTable(coefficientIndex(kNames, gain, "gain"), 217));
}

// The chorus voices move with the voice level muted.
template <size_t N>
constexpr auto chorusVoiceSteps(const std::array<CoefficientStep, N>& moves) {
    // Wraps the given moves between closing and opening the voice level. 32 is the value gain_1
    // has in the table, so a change leaves the level as it was.
    return join(group(rampTo(at("gain_1", "gain"), 0)), moves, group(rampTo(at("gain_1", "gain"), 32)));
}

// The flanger also mutes its feedback and restores it through the feedback group.
template <size_t N>
constexpr auto flangerVoiceSteps(const std::array<CoefficientStep, N>& moves) {
    // The feedback is restored before the voices open. The number 1 is the place of the feedback
    // group in the flanger's program, so that group has to stay second. Running it with P4 brings
    // back the user's setting instead of a fixed value.
    return join(group(rampTo(at("gain_1", "gain"), 0), rampTo(at("mix_1", "gain"), 0)), moves,
                group(loadAndCall(P(4), 1), rampTo(at("gain_1", "gain"), 32)));
}

// The place in this list is the group number used by the parameters and by delayTimeSteps, whose
// argument 4 is its own place here. The chorus has no group for mix_1's feedback, so it keeps the
// table's 0.
constexpr auto kChorusSteps =
    stepProgram(chorusVoiceSteps(tapPreDelaySteps(kNames, "interpTap_1", "interpTap_2")),  // g0: P1 pre-delay
                lfoRateSteps(kNames, "lfo_1"),                                             // g1: P2 rate
                chorusVoiceSteps(tapDepthSteps(kNames, "interpTap_1", "interpTap_2")),     // g2: P3 depth
                dryWetSteps("mix_3"),                                                      // g3: P5 balance
                delayTimeSteps(4),                                                         // g4: P6 delay time
                delayFeedbackSteps(),                                                      // g5: P7 feedback
                delayLevelSteps(),                                                         // g6: P8 delay level
                dryWetSteps("mix_5"),                                                      // g7: P10 balance
                outputBalanceSteps("gain"),                                                // g8: P16
                effectLevelSteps("gain_2"),                                                // g9: P17
                outputBalanceSteps("gain2"),                                               // g10: P18
                effectLevelSteps("gain_3"),                                                // g11: P19
                levelSteps(kWrapper));                                                     // g12: P20

// The feedback group in second place moves the later ones up by one against the chorus, so the
// delay time is group 5 and is told so.
constexpr auto kFlangerSteps =
    stepProgram(flangerVoiceSteps(tapPreDelaySteps(kNames, "interpTap_1", "interpTap_2")),  // g0: P1 pre-delay
                group(rampFromTable(at("mix_1", "gain"), 214)),                             // g1: P4 feedback
                lfoRateSteps(kNames, "lfo_1"),                                              // g2: P2 rate
                flangerVoiceSteps(tapDepthSteps(kNames, "interpTap_1", "interpTap_2")),     // g3: P3 depth
                dryWetSteps("mix_3"),                                                       // g4: P5 balance
                delayTimeSteps(5),                                                          // g5: P6 delay time
                delayFeedbackSteps(),                                                       // g6: P7 feedback
                delayLevelSteps(),                                                          // g7: P8 delay level
                dryWetSteps("mix_5"),                                                       // g8: P10 balance
                outputBalanceSteps("gain"),                                                 // g9: P16
                effectLevelSteps("gain_2"),                                                 // g10: P17
                outputBalanceSteps("gain2"),                                                // g11: P18
                effectLevelSteps("gain_3"),                                                 // g12: P19
                levelSteps(kWrapper));                                                      // g13: P20

// The fourth argument is the group to run. Parameter numbers have gaps, since P4, P9 and P11 to
// P15 are not used by the chorus, so group numbers cannot be derived from them.
constexpr auto kChorusParameters = parameters(
    std::array{NumberedParameter{1, parameter(0, 127, 10, 0)}, NumberedParameter{2, parameter(0, 127, 8, 1)},
               NumberedParameter{3, parameter(0, 127, 120, 2)}, NumberedParameter{5, parameter(0, 127, 64, 3)},
               NumberedParameter{6, parameter(0, 127, 111, 4)}, NumberedParameter{7, parameter(0, 127, 80, 5)},
               NumberedParameter{8, parameter(0, 127, 127, 6)}, NumberedParameter{10, parameter(0, 127, 40, 7)},
               NumberedParameter{16, parameter(0, 127, 0, 8)}, NumberedParameter{17, parameter(0, 127, 127, 9)},
               NumberedParameter{18, parameter(0, 127, 127, 10)}, NumberedParameter{19, parameter(0, 127, 127, 11)},
               NumberedParameter{20, parameter(0, 127, 96, 12)}});

// P4 exists here and runs group 1, while P2 and P3 run groups 2 and 3. From P5 on, each group
// number is one higher than in the chorus.
constexpr auto kFlangerParameters = parameters(
    std::array{NumberedParameter{1, parameter(0, 127, 16, 0)}, NumberedParameter{2, parameter(0, 127, 11, 2)},
               NumberedParameter{3, parameter(0, 127, 24, 3)}, NumberedParameter{4, parameter(0, 127, 104, 1)},
               NumberedParameter{5, parameter(0, 127, 64, 4)}, NumberedParameter{6, parameter(0, 127, 111, 5)},
               NumberedParameter{7, parameter(0, 127, 80, 6)}, NumberedParameter{8, parameter(0, 127, 127, 7)},
               NumberedParameter{10, parameter(0, 127, 48, 8)}, NumberedParameter{16, parameter(0, 127, 0, 9)},
               NumberedParameter{17, parameter(0, 127, 127, 10)}, NumberedParameter{18, parameter(0, 127, 127, 11)},
               NumberedParameter{19, parameter(0, 127, 127, 12)}, NumberedParameter{20, parameter(0, 127, 96, 13)}});

}  // namespace

// Both types take the same class and delay offsets. Table, parameters and steps must belong to the
// same type: the flanger's steps call group 1 for its feedback, and in the chorus's program that
// number is the LFO rate.
GS88_SHARED_GRAPH_TYPE(type_1100_Cho_Delay, GraphG, 0x11, 0x00, "Cho / Delay", coefficientTable(kChorus), kDelayOffsets,
                       kChorusParameters, kChorusSteps)

GS88_SHARED_GRAPH_TYPE(type_1101_FL_Delay, GraphG, 0x11, 0x01, "FL / Delay", coefficientTable(kFlanger), kDelayOffsets,
                       kFlangerParameters, kFlangerSteps)

}  // namespace gs88::insertion_types
