/*
 * Turns one pair of input samples into one pair of output samples per call, and builds the tables
 * by which parameter changes move the gains behind it. kCoefficients gives the starting values,
 * and names looked up in it become the indices that both Program and the step groups use. Program
 * writes the left input to one delay line and the right input plus feedback to another, reads two
 * swept taps from each, balances each pair against its dry input and mixes both sides into both
 * outputs. kParameters picks a group of kSteps by position, so the group order is part of the
 * contract.
 */
#include "synth/gs88/insertion_types/type_1102_cho_flanger.hpp"

#include "synth/gs88/insertion_types/chorus_flanger_program.hpp"
#include "synth/gs88/insertion_types/standard_entries.hpp"

namespace gs88::insertion_types::type_1102_Cho_Flanger {
namespace {

using namespace gs88::descriptor;

constexpr auto kCoefficients = withWrapper(std::array{GS88_CHORUS_FLANGER_CHORUS_ENTRIES,
                                                      GS88_CHORUS_FLANGER_SECOND_CHORUS_VOICE_ENTRIES,
                                                      coef("mix_1.gain", 64),
                                                      coef("mix_1.gain2", 64),
                                                      coef("gain_2.gain", 32),
                                                      coef("mix_2.gain", 127),
                                                      coef("mix_2.gain2", 127),
                                                      coef("gain_3.gain", 127),
                                                      coef("mix_3.gain", 101),
                                                      coef("mix_3.gain2", 127),
                                                      GS88_CHORUS_FLANGER_FLANGER_ENTRIES,
                                                      coef("lfo_2.gain3", 32),
                                                      coef("lfo_2.offset", 64),
                                                      coef("lfo_2.gain4", -128),
                                                      coef("lfo_2.gain5", 32),
                                                      GS88_CHORUS_FLANGER_TAP_ENTRIES("interpTap_4", 64, 51, 0, 222),
                                                      coef("mix_4.gain", 64),
                                                      coef("mix_4.gain2", 64),
                                                      coef("gain_4.gain", 32),
                                                      coef("mix_5.gain", 127),
                                                      coef("mix_5.gain2", 127),
                                                      coef("gain_5.gain", 127),
                                                      coef("mix_6.gain", 127),
                                                      coef("mix_6.gain2", 0),
                                                      GS88_FLAT_SHELF_ENTRIES_FROM_B1("shelfPair_1"),
                                                      coef("mix_7.gain", 0),
                                                      coef("mix_7.gain2", 127),
                                                      GS88_FLAT_SHELF_ENTRIES_FROM_B1("shelfPair_2")});

// Being consteval, the lookup runs while compiling, so the audio path only ever sees a fixed
// index. Its arguments must therefore be constants, which is why the step helpers below that take
// a name as a parameter call coefficientIndex directly.
consteval int16_t at(const char* instance, const char* member) {
    return coefficientIndex(kCoefficients, instance, member);
}
consteval int16_t offsetAt(const char* instance, const char* member) {
    return delayOffsetIndex(kChorusFlangerDelayOffsets, instance, member);
}

constexpr ChorusFlangerIndex kIndex = chorusFlangerIndex(kCoefficients);
constexpr const WrapperIndex& kWrapper = kIndex.wrapper;
constexpr DcBlockerIndex kChorusDc = dcBlockerIndex(kCoefficients, "dcBlocker_1");
constexpr DcBlockerIndex kFlangerDc = dcBlockerIndex(kCoefficients, "dcBlocker_2");
// The order matters to sample(): taps 0 and 1 are the chorus voices, taps 2 and 3 the flanger
// voices, and tap 2 is also the source of the feedback.
constexpr std::array<InterpTapIndex, 4> kTaps = chorusFlangerTaps(kCoefficients);
constexpr ShelfPairIndex kLeftShelf = shelfPairIndex(kCoefficients, "shelfPair_1");
constexpr ShelfPairIndex kRightShelf = shelfPairIndex(kCoefficients, "shelfPair_2");

// Two voices mixed, scaled, balanced against the dry input and levelled.
struct SideIndex {
    // These are positions in the coefficient block, not gains. The initialisers below are
    // positional, so reordering the fields would silently swap gains, for example dry and wet.
    int16_t voice1, voice2, wetGain, dry, wet, level;
};
constexpr SideIndex kChorusSide = {at("mix_1", "gain"), at("mix_1", "gain2"), at("gain_2", "gain"),
                                   at("mix_2", "gain"), at("mix_2", "gain2"), at("gain_3", "gain")};
constexpr SideIndex kFlangerSide = {at("mix_4", "gain"), at("mix_4", "gain2"), at("gain_4", "gain"),
                                    at("mix_5", "gain"), at("mix_5", "gain2"), at("gain_5", "gain")};

Signal24 side(const CoefficientBlock& b, const SideIndex& k, int32_t y1, int32_t y2, int32_t dry) {
    // The voices are summed before they are saturated, so opposite peaks can cancel instead of
    // being clipped one by one. wetGain acts on the voices alone, so the chorus and flanger moves
    // can mute it while the dry signal keeps sounding.
    const Signal24 wet = sat(q5(b, k.wetGain, sat(q7(b, k.voice1, y1) + q7(b, k.voice2, y2))));
    return sat(q7(b, k.level, sat(q7(b, k.dry, dry) + q7(b, k.wet, wet))));
}

// The base class holds the state that sample() carries from call to call: the delayed left input,
// the feedback, both LFOs, the DC blocker integrators and the shelf filters. It takes Program as a
// template argument, so it can call sample() without a virtual call.
class Program final : public ChorusFlangerProgram<kIndex, Program> {
public:
    static std::unique_ptr<InsertionProgram> create() { return std::make_unique<Program>(); }

    void process(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory, uint64_t packedInput) override {
        sample<SingleSample>(out, b, memory, packedInput);
    }

    // Context reaches only the two delay writes; process() instantiates it with SingleSample. The
    // rest of the arithmetic is the same for every Context.
    template <class Context>
    [[gnu::always_inline]] void sample(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory,
                                       uint64_t packedInput) {
        // leftIn_ is the left sample of the previous call. It is written to the chorus line before
        // taps 0 and 1 are read, so they can see it in this same call.
        const Signal24 d = dcBlocker(b, kChorusDc, chorusIntegrator_, sat(q7(b, at("gain_1", "gain"), leftIn_)));
        delayWrite<Context>(memory, delayOffset(b, offsetAt("delayWrite_1", "writePosition")),
                            sat(q5(b, at("delayWrite_1", "gain"), d)));
        const Signal24 r = wrapperInput(b, kWrapper.right, rightInput(packedInput));
        const Signal24 nextLeft = wrapperInput(b, kWrapper.left, leftInput(packedInput));
        // feedback_ still holds what tap 2 read in the previous call, so the loop is closed with
        // at least one call of delay. The sum is saturated before it enters the DC blocker and the
        // line.
        const Signal24 z = sat(q7(b, at("mix_3", "gain"), feedback_) + q7(b, at("mix_3", "gain2"), r));
        const Signal24 t = dcBlocker(b, kFlangerDc, flangerIntegrator_, z);
        // Both LFOs advance once per call, before any triangle is taken, so the two voices of an
        // effect see the same phase and differ only by their shift.
        advanceBoth(b);
        // The chorus: the bare triangle for the first voice, a shifted one for the second.
        const Signal24 t1 = sat(mag7(b, at("lfo_1", "gain"), chorus_));
        const Signal24 t2 =
            shiftedTriangle(b, at("lfo_1", "gain3"), at("lfo_1", "gain2"), at("lfo_1", "offset"), chorus_);
        const Signal24 y1 = interpTap(b, memory, kTaps[0], t1);
        const Signal24 y2 = interpTap(b, memory, kTaps[1], t2);
        // This write has to come after t is computed and before taps 2 and 3 are read; moving it
        // below them would make the flanger read its line one sample older.
        delayWrite<Context>(memory, delayOffset(b, offsetAt("delayWrite_2", "writePosition")),
                            sat(q5(b, at("delayWrite_2", "gain"), t)));
        // The flanger reads after its line's write, with the squares of its two triangles.
        const Signal24 u1 = squaredSweep(b, at("lfo_2", "gain2"), sat(mag7(b, at("lfo_2", "gain"), flanger_)));
        // The shift gains sit one number higher than in lfo_1 because gain2 here already scales
        // the first voice's square; gain5 does so for the second.
        const Signal24 u2 = squaredSweep(
            b, at("lfo_2", "gain5"),
            shiftedTriangle(b, at("lfo_2", "gain4"), at("lfo_2", "gain3"), at("lfo_2", "offset"), flanger_));
        // Only the first voice is fed back, taken straight from the tap before any mixing or
        // level. The new value also serves as the first voice of right1 below, while the feedback
        // path uses it in the next call.
        feedback_ = interpTap(b, memory, kTaps[2], u1);
        const Signal24 y4 = interpTap(b, memory, kTaps[3], u2);
        const Signal24 left1 = side(b, kChorusSide, y1, y2, leftIn_);
        const Signal24 right1 = side(b, kFlangerSide, feedback_, y4, r);
        const Signal24 left = sat(q7(b, at("mix_6", "gain"), left1) + q7(b, at("mix_6", "gain2"), right1));
        out[0] = wrapperOutput(b, kWrapper.left, shelfPair(b, kLeftShelf, leftShelf_, left));
        // Read before shelfPair runs on rightShelf_ below, so the right output is what the
        // previous call left there, and that call's return value can be dropped. It matches the
        // left side, whose delay is at the input: a sample arriving in call n leaves on its own
        // side in call n + 1. Crossed paths differ, with right to left taking no extra call and
        // left to right taking two.
        out[1] = wrapperOutput(b, kWrapper.right, rightShelf_.y1);
        shelfPair(b, kRightShelf, rightShelf_,
                  sat(q7(b, at("mix_7", "gain"), left1) + q7(b, at("mix_7", "gain2"), right1)));
        // Stored last, since the DC blocker and the dry path above both need the old value;
        // storing it earlier would put the dry signal one sample ahead of its delay line.
        leftIn_ = nextLeft;
    }
};

constexpr auto dryWetSteps(const char* mix) {
    // One parameter drives both halves of the balance through separate tables: 216 for the wet
    // gain and 215 for the dry gain.
    return group(rampFromTable(coefficientIndex(kCoefficients, mix, "gain2"), 216),
                 rampFromTable(coefficientIndex(kCoefficients, mix, "gain"), 215));
}

// The chorus voices move with their level muted.
template <size_t N>
constexpr auto chorusVoiceSteps(const std::array<CoefficientStep, N>& moves) {
    // A jump in tap position would be heard as a click, so the wet gain is ramped to 0 first. The
    // closing 32 equals the starting gain_2.gain in kCoefficients; change them together, or the
    // chorus level will differ after the first move.
    return join(group(rampTo(at("gain_2", "gain"), 0)), moves, group(rampTo(at("gain_2", "gain"), 32)));
}

// The flanger voices move with their level and the feedback muted (g5), then the feedback group (g6) restores it.
template <size_t N>
constexpr auto flangerVoiceSteps(const std::array<CoefficientStep, N>& moves) {
    // Group 5 zeroes the feedback, whose proper value depends on a parameter, so it cannot be
    // restored with a constant as gain_4 is. Changing P6, for example, runs g4: it calls g5, moves
    // the taps, loads the current P9 and calls g6 to look up the feedback gain, then ramps gain_4
    // back to 32.
    return join(group(call(5)), moves, group(loadAndCall(P(9), 6), rampTo(at("gain_4", "gain"), 32)));
}

constexpr auto outputBalanceSteps(const char* member) {
    // The two tables steer one side between the outputs. At the defaults P16 = 0 and P18 = 127,
    // the starting block has mix_6 at 127 and 0 and mix_7 at 0 and 127, so the chorus side goes
    // left and the flanger side right.
    return group(rampFromTable(coefficientIndex(kCoefficients, "mix_6", member), 188),
                 rampFromTable(coefficientIndex(kCoefficients, "mix_7", member), 189));
}

// A group's number is its position here. The literals 5 and 6 in flangerVoiceSteps and the last
// argument of each parameter below refer to it, so inserting a group means renumbering all of
// them.
constexpr auto kSteps = stepProgram(
    chorusVoiceSteps(tapPreDelaySteps(kCoefficients, "interpTap_1", "interpTap_2")),          // g0: P1 pre-delay
    lfoRateSteps(kCoefficients, "lfo_1"),                                                     // g1: P2 rate
    chorusVoiceSteps(tapDepthSteps(kCoefficients, "interpTap_1", "interpTap_2")),             // g2: P3 depth
    dryWetSteps("mix_2"),                                                                     // g3: P5 balance
    flangerVoiceSteps(tapPreDelaySteps(kCoefficients, "interpTap_3", "interpTap_4", 16384)),  // g4: P6 pre-delay
    group(rampTo(at("gain_4", "gain"), 0), rampTo(at("mix_3", "gain"), 0)),                   // g5
    group(rampFromTable(at("mix_3", "gain"), 214)),                                           // g6: P9 feedback
    lfoRateSteps(kCoefficients, "lfo_2"),                                                     // g7: P7 rate
    flangerVoiceSteps(tapDepthSteps(kCoefficients, "interpTap_3", "interpTap_4")),            // g8: P8 depth
    dryWetSteps("mix_5"),                                                                     // g9: P10 balance
    outputBalanceSteps("gain"),                                                               // g10: P16
    group(rampFromTable(at("gain_3", "gain"), 217)),                                          // g11: P17
    outputBalanceSteps("gain2"),                                                              // g12: P18
    group(rampFromTable(at("gain_5", "gain"), 217)),                                          // g13: P19
    levelSteps(kWrapper));                                                                    // g14: P20

// The arguments are lowest value, highest value, default and step group. P9 names g6, which the
// flanger moves also call; g5 belongs to no parameter and is reached only from those moves.
constexpr auto kParameters = parameters(
    std::array{NumberedParameter{1, parameter(0, 127, 16, 0)}, NumberedParameter{2, parameter(0, 127, 8, 1)},
               NumberedParameter{3, parameter(0, 127, 120, 2)}, NumberedParameter{5, parameter(0, 127, 64, 3)},
               NumberedParameter{6, parameter(0, 127, 16, 4)}, NumberedParameter{7, parameter(0, 127, 11, 7)},
               NumberedParameter{8, parameter(0, 127, 24, 8)}, NumberedParameter{9, parameter(0, 127, 104, 6)},
               NumberedParameter{10, parameter(0, 127, 64, 9)}, NumberedParameter{16, parameter(0, 127, 0, 10)},
               NumberedParameter{17, parameter(0, 127, 127, 11)}, NumberedParameter{18, parameter(0, 127, 127, 12)},
               NumberedParameter{19, parameter(0, 127, 127, 13)}, NumberedParameter{20, parameter(0, 127, 88, 14)}});

}  // namespace

// The extern declaration in the included header gives this constant external linkage; without it,
// a constexpr object at namespace scope would be private to this source file.
constexpr InsertionTypeDescriptor descriptor =
    describe(0x11, 0x02, "Cho / Flanger", kCoefficients, kChorusFlangerDelayOffsets, kParameters, kSteps.steps,
             kSteps.groups, {}, -1, &Program::create);

}  // namespace gs88::insertion_types::type_1102_Cho_Flanger
