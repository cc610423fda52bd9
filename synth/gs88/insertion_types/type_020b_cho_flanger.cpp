/*
 * Mixes the stereo input to mono, reads it back through two modulated delay taps and blends each
 * voice with its own dry channel, then sums that stereo result into a second delay line with
 * feedback, whose two taps are blended in turn. sample() does this once per call, and process()
 * only enters it. The coefficient table fixes the positions that sample() and the step groups
 * share, and both find them by instance and member name. A parameter runs a numbered step group,
 * which rewrites coefficients and leaves the signal state alone.
 */
#include "synth/gs88/insertion_types/type_020b_cho_flanger.hpp"

#include "synth/gs88/insertion_types/chorus_flanger_program.hpp"
#include "synth/gs88/insertion_types/standard_entries.hpp"

namespace gs88::insertion_types::type_020b_Cho_Flanger {
namespace {

using namespace gs88::descriptor;

// An entry's place in this list becomes its index in the CoefficientBlock, and the lookups by name
// follow when entries move. mix_5.gain, the feedback weight, starts at 0 against 127 for the new
// signal, so the flanger recirculates nothing until group 7 has written it.
constexpr auto kCoefficients = withWrapper(std::array{coef("mix_1.gain", 32),
                                                      coef("mix_1.gain2", 32),
                                                      GS88_CHORUS_FLANGER_CHORUS_ENTRIES,
                                                      coef("gain_2.gain", 32),
                                                      coef("mix_2.gain", 127),
                                                      coef("mix_2.gain2", 127),
                                                      GS88_CHORUS_FLANGER_SECOND_CHORUS_VOICE_ENTRIES,
                                                      coef("gain_3.gain", 32),
                                                      coef("mix_3.gain", 127),
                                                      coef("mix_3.gain2", 127),
                                                      coef("mix_4.gain", 32),
                                                      coef("mix_4.gain2", 32),
                                                      coef("mix_5.gain", 0),
                                                      coef("mix_5.gain2", 127),
                                                      GS88_CHORUS_FLANGER_FLANGER_ENTRIES,
                                                      coef("gain_4.gain", 32),
                                                      coef("mix_6.gain", 127),
                                                      coef("mix_6.gain2", 127),
                                                      GS88_FLAT_SHELF_ENTRIES_FROM_B1("shelfPair_1"),
                                                      coef("lfo_2.gain3", 32),
                                                      coef("lfo_2.offset", 0),
                                                      coef("lfo_2.gain4", -128),
                                                      coef("lfo_2.gain5", 32),
                                                      GS88_CHORUS_FLANGER_TAP_ENTRIES("interpTap_4", 64, 51, 0, 222),
                                                      coef("gain_5.gain", 32),
                                                      coef("mix_7.gain", 127),
                                                      coef("mix_7.gain2", 127),
                                                      GS88_FLAT_SHELF_ENTRIES_FROM_B1("shelfPair_2")});

// Being consteval, the name lookup ends during compilation, and sample() indexes the block with
// constants instead of comparing strings for each sample.
consteval int16_t at(const char* instance, const char* member) {
    return coefficientIndex(kCoefficients, instance, member);
}
consteval int16_t offsetAt(const char* instance, const char* member) {
    return delayOffsetIndex(kChorusFlangerDelayOffsets, instance, member);
}

constexpr ChorusFlangerIndex kIndex = chorusFlangerIndex(kCoefficients);
// A constexpr reference must bind to an object with static storage, so kIndex has to stay at
// namespace scope.
constexpr const WrapperIndex& kWrapper = kIndex.wrapper;
constexpr DcBlockerIndex kChorusDc = dcBlockerIndex(kCoefficients, "dcBlocker_1");
constexpr DcBlockerIndex kFlangerDc = dcBlockerIndex(kCoefficients, "dcBlocker_2");
// The order counts: sample() takes 0 and 1 as the left and right chorus voices, 2 and 3 as the
// left and right flanger voices.
constexpr std::array<InterpTapIndex, 4> kTaps = chorusFlangerTaps(kCoefficients);
constexpr ShelfPairIndex kLeftShelf = shelfPairIndex(kCoefficients, "shelfPair_1");
constexpr ShelfPairIndex kRightShelf = shelfPairIndex(kCoefficients, "shelfPair_2");

// Holds no data of its own: the delayed input, LFO phases, integrators, feedback and shelf states
// are inherited. Passing Program to the base lets it name this sample() at compile time.
class Program final : public ChorusFlangerProgram<kIndex, Program> {
public:
    static std::unique_ptr<InsertionProgram> create() { return std::make_unique<Program>(); }

    void process(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory, uint64_t packedInput) override {
        sample<SingleSample>(out, b, memory, packedInput);
    }

    template <class Context>
    [[gnu::always_inline]] void sample(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory,
                                       uint64_t packedInput) {
        const Signal24 r = wrapperInput(b, kWrapper.right, rightInput(packedInput));
        // The new left sample is only kept here, and the mix takes the one from the previous call.
        // With inputs L0, R0 and then L1, R1, the second call mixes L0 with R1; the right channel
        // gets its matching lag at the output.
        const Signal24 nextLeft = wrapperInput(b, kWrapper.left, leftInput(packedInput));
        const Signal24 x = sat(q7(b, at("mix_1", "gain"), leftIn_) + q7(b, at("mix_1", "gain2"), r));
        const Signal24 e = dcBlocker(b, kChorusDc, chorusIntegrator_, sat(q7(b, at("gain_1", "gain"), x)));
        delayWrite<Context>(memory, delayOffset(b, offsetAt("delayWrite_1", "writePosition")),
                            sat(q5(b, at("delayWrite_1", "gain"), e)));
        // Both LFOs step before either phase is read, so the left and right voices of one call
        // work from the same phase.
        advanceBoth(b);
        // The chorus: the bare triangle on the left, a shifted one on the right.
        const Signal24 t1 = sat(mag7(b, at("lfo_1", "gain"), chorus_));
        const Signal24 c1 = sat(q5(b, at("gain_2", "gain"), interpTap(b, memory, kTaps[0], t1)));
        const Signal24 left1 = sat(q7(b, at("mix_2", "gain"), leftIn_) + q7(b, at("mix_2", "gain2"), c1));
        const Signal24 t2 =
            shiftedTriangle(b, at("lfo_1", "gain3"), at("lfo_1", "gain2"), at("lfo_1", "offset"), chorus_);
        const Signal24 c2 = sat(q5(b, at("gain_3", "gain"), interpTap(b, memory, kTaps[1], t2)));
        const Signal24 right1 = sat(q7(b, at("mix_3", "gain"), r) + q7(b, at("mix_3", "gain2"), c2));
        const Signal24 sum = sat(q7(b, at("mix_4", "gain"), left1) + q7(b, at("mix_4", "gain2"), right1));
        // feedback_ still holds the left flanger voice of the previous call, because it is
        // replaced only after this line has been written. The loop carries that voice alone; c4
        // goes to the right output and does not return.
        const Signal24 v = sat(q7(b, at("mix_5", "gain"), feedback_) + q7(b, at("mix_5", "gain2"), sum));
        const Signal24 z = dcBlocker(b, kFlangerDc, flangerIntegrator_, v);
        delayWrite<Context>(memory, delayOffset(b, offsetAt("delayWrite_2", "writePosition")),
                            sat(q5(b, at("delayWrite_2", "gain"), z)));
        // The flanger.
        const Signal24 u1 = squaredSweep(b, at("lfo_2", "gain2"), sat(mag7(b, at("lfo_2", "gain"), flanger_)));
        feedback_ = sat(q5(b, at("gain_4", "gain"), interpTap(b, memory, kTaps[2], u1)));
        const Signal24 left = sat(q7(b, at("mix_6", "gain"), left1) + q7(b, at("mix_6", "gain2"), feedback_));
        out[0] = wrapperOutput(b, kWrapper.left, shelfPair(b, kLeftShelf, leftShelf_, left));
        // Unlike the chorus taps, both flanger taps get their control through squaredSweep. The
        // right one starts from the shifted triangle, which puts the two voices at different
        // points of the same LFO.
        const Signal24 u2 = squaredSweep(
            b, at("lfo_2", "gain5"),
            shiftedTriangle(b, at("lfo_2", "gain4"), at("lfo_2", "gain3"), at("lfo_2", "offset"), flanger_));
        const Signal24 c4 = sat(q5(b, at("gain_5", "gain"), interpTap(b, memory, kTaps[3], u2)));
        // y1 is read before the shelf runs, so this is the value left by the previous call.
        // Running shelfPair first would put the right channel one call ahead of the left, whose
        // lag was taken at the input.
        out[1] = wrapperOutput(b, kWrapper.right, rightShelf_.y1);
        shelfPair(b, kRightShelf, rightShelf_,
                  sat(q7(b, at("mix_7", "gain"), right1) + q7(b, at("mix_7", "gain2"), c4)));
        leftIn_ = nextLeft;
    }
};

// One list for both channels makes the tone groups write the same shelf settings left and right.
constexpr std::array kShelves = {kLeftShelf, kRightShelf};

// Silences both flanger voices and the feedback before their taps are moved. The calling groups
// raise gain_4 and gain_5 again themselves, but the feedback weight depends on P9 and comes back
// through group 7.
constexpr std::array<CoefficientStep, 3> flangerMuteSteps() {
    return {rampTo(at("gain_4", "gain"), 0), rampTo(at("gain_5", "gain"), 0), rampTo(at("mix_5", "gain"), 0)};
}

// Groups are addressed by position, so inserting one means renumbering the calls and the
// parameters' group fields. A tap change mutes, moves and restores: for P8, g9 calls g6 to bring
// gain_4, gain_5 and mix_5.gain to 0, writes the depths, reloads P9 through g7, and ramps the two
// gains back to 32, their starting value.
constexpr auto kSteps = stepProgram(
    join(group(call(1)), tapPreDelaySteps(kCoefficients, "interpTap_1", "interpTap_2"),
         gainPairSteps(kCoefficients, "gain_2", "gain_3", 32)),  // g0: P1 chorus pre-delay
    gainPairSteps(kCoefficients, "gain_2", "gain_3", 0),         // g1
    lfoRateSteps(kCoefficients, "lfo_1"),                        // g2: P2 chorus rate
    join(group(call(1)), tapDepthSteps(kCoefficients, "interpTap_1", "interpTap_2"),
         gainPairSteps(kCoefficients, "gain_2", "gain_3", 32)),  // g3: P3 chorus depth
    balanceSteps(kCoefficients, "mix_2", "mix_3"),               // g4: P5 chorus balance
    join(group(call(6)), tapPreDelaySteps(kCoefficients, "interpTap_3", "interpTap_4", 16384),
         group(loadAndCall(P(9), 7)),
         gainPairSteps(kCoefficients, "gain_4", "gain_5", 32)),  // g5: P6 flanger pre-delay
    flangerMuteSteps(),                                          // g6
    group(rampFromTable(at("mix_5", "gain"), 214)),              // g7: P9 feedback
    lfoRateSteps(kCoefficients, "lfo_2"),                        // g8: P7 flanger rate
    join(group(call(6)), tapDepthSteps(kCoefficients, "interpTap_3", "interpTap_4"), group(loadAndCall(P(9), 7)),
         gainPairSteps(kCoefficients, "gain_4", "gain_5", 32)),  // g9: P8 flanger depth
    balanceSteps(kCoefficients, "mix_6", "mix_7"),               // g10: P10 balance
    lowGainSteps(kShelves),                                      // g11: P17
    highGainSteps(kWrapper, kShelves, 13),                       // g12: P18
    levelSteps(kWrapper));                                       // g13: P20

// The fields are lowest value, highest value, default and step group. The group need not follow
// the parameter number: P7 runs g8, P8 runs g9, and P9, with default 104, runs g7.
constexpr auto kParameters = parameters(
    std::array{NumberedParameter{1, parameter(0, 127, 10, 0)}, NumberedParameter{2, parameter(0, 127, 8, 2)},
               NumberedParameter{3, parameter(0, 127, 120, 3)}, NumberedParameter{5, parameter(0, 127, 64, 4)},
               NumberedParameter{6, parameter(0, 127, 16, 5)}, NumberedParameter{7, parameter(0, 127, 11, 8)},
               NumberedParameter{8, parameter(0, 127, 24, 9)}, NumberedParameter{9, parameter(0, 127, 104, 7)},
               NumberedParameter{10, parameter(0, 127, 64, 10)}, NumberedParameter{17, parameter(0, 127, 64, 11)},
               NumberedParameter{18, parameter(0, 127, 64, 12)}, NumberedParameter{20, parameter(0, 127, 112, 13)}});

}  // namespace

// The header's extern declaration gives this constexpr object external linkage; without that
// include it would be local to this translation unit. The -1 means that the type has no init
// group.
constexpr InsertionTypeDescriptor descriptor =
    describe(0x02, 0x0B, "Cho-> Flanger", kCoefficients, kChorusFlangerDelayOffsets, kParameters, kSteps.steps,
             kSteps.groups, {}, -1, &Program::create);

}  // namespace gs88::insertion_types::type_020b_Cho_Flanger
