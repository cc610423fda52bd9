/*
 * Runs one delay line fed from both inputs and read by four taps, each with a level of its own,
 * which are spread over left and right with mirrored weights. The first tap also passes through a
 * one-pole damping filter and returns to the line in the next sample. Within a sample the order is
 * line write, tap reads, damping, levels, then the two side sums and shelves, and the damping has
 * to see the taps before their levels are applied. The step groups change the same coefficients
 * through indices looked up during the build.
 */
#include "synth/gs88/insertion_types/type_0153_4_tap_delay.hpp"

#include "synth/gs88/insertion_types/chorus_pair.hpp"
#include "synth/gs88/insertion_types/multi_tap_line.hpp"
#include "synth/gs88/insertion_types/standard_entries.hpp"

namespace gs88::insertion_types::type_0153_4_Tap_Delay {
namespace {

using namespace gs88::descriptor;

// The spread rows: 0x99 reads as -103, so taps 1 and 4 enter their near side inverted.
#define GS88_SPREAD(mix, g1, g2, g3, g4) \
    coef(mix ".gain", g1), coef(mix ".gain2", g2), coef(mix ".gain3", g3), coef(mix ".gain4", g4)
// The wet gain's 0x20 is unity when read as q5. The mix starts at 127/128 of dry and 86/128 of
// wet.
#define GS88_SIDE(gain, mix) coef(gain ".gain", 0x20), coef(mix ".gain", 0x7F), coef(mix ".gain2", 0x56)

// The damping filter's bytes are named after a mix and a tap: feedback (mix_3.gain, mix_3.gainLow), input
// (mix_3.gain2, delayTap_3.tapPositionLow).
constexpr auto kCoefficients = withWrapper(
    std::array{GS88_MULTI_TAP_LINE_ENTRIES, coef("mix_3.gain", 0x00), coef("mix_3.gainLow", 0x00),
               coef("gain_2.gain", 0x7F), coef("mix_3.gain2", 0x7F), coef("delayTap_3.tapPositionLow", 0xFF),
               coef("mix_3.gain3", 0x00), coef("gain_3.gain", 0x7F), coef("gain_4.gain", 0x7F),
               coef("gain_5.gain", 0x7F), GS88_SPREAD("mix_4", 0x99, 0x4D, 0x33, 0x19), GS88_SIDE("gain_6", "mix_5"),
               GS88_FLAT_SHELF_ENTRIES_FROM_B1("shelfPair_1"), GS88_SPREAD("mix_6", 0x19, 0x33, 0x4D, 0x99),
               GS88_SIDE("gain_7", "mix_7"), GS88_FLAT_SHELF_ENTRIES_FROM_B1("shelfPair_2")});

#undef GS88_SIDE
#undef GS88_SPREAD

// The taps fit the defaults of P1 to P4 at 160 words a step from 6400: 60 gives 16000, 20 gives
// 9600, 40 gives 12800 and 0 gives 6400.
constexpr std::array<DelayOffsetEntry, 5> kDelayOffsets = {{{"delayWrite_1.writePosition", 0},
                                                            {"delayTap_1.tapPosition", 16000},
                                                            {"delayTap_2.tapPosition", 9600},
                                                            {"delayTap_3.tapPosition", 12800},
                                                            {"delayTap_4.tapPosition", 6400}}};

consteval int16_t at(const char* instance, const char* member) {
    return coefficientIndex(kCoefficients, instance, member);
}
// Looks up an entry by its whole dotted name and returns its position. The string_view makes the
// comparison go by content and not by pointer. Reaching the throw during constant evaluation is a
// compile error, so a misspelt name stops the build.
consteval int16_t named(const char* full) {
    for (size_t i = 0; i < kCoefficients.size(); ++i) {
        if (std::string_view(full) == kCoefficients[i].name) return static_cast<int16_t>(i);
    }
    throw "coefficient not in table";
}
consteval int16_t tapAt(const char* tap) {
    return delayOffsetIndex(kDelayOffsets, tap, "tapPosition");
}

constexpr WrapperIndex kWrapper = wrapperIndex(kCoefficients);
constexpr MultiTapLineIndex kLine = multiTapLineIndex(kCoefficients, kDelayOffsets);
// High byte first, then low byte. The starting input pair is 0x7FFF, or 32767/32768, and the
// feedback pair is 0, so the damping begins almost fully open.
constexpr CoefficientPair kDampingInput = {at("mix_3", "gain2"), named("delayTap_3.tapPositionLow")};
constexpr CoefficientPair kDampingFeedback = {at("mix_3", "gain"), named("mix_3.gainLow")};
// Runs parallel to kTapLevels: entry i of both belongs to the same tap. The names are one apart,
// so delayTap_1 goes with gain_2.
constexpr std::array<int16_t, 4> kTaps = {tapAt("delayTap_1"), tapAt("delayTap_2"), tapAt("delayTap_3"),
                                          tapAt("delayTap_4")};
constexpr std::array<int16_t, 4> kTapLevels = {at("gain_2", "gain"), at("gain_3", "gain"), at("gain_4", "gain"),
                                               at("gain_5", "gain")};

// Filled by position in sideIndex. The last three members have the same type, so reordering them
// here alone would still compile and swap gains silently.
struct SideIndex {
    std::array<int16_t, 4> spread;
    int16_t wetGain, dry, wet;
};

consteval SideIndex sideIndex(const char* spread, const char* wetGain, const char* mix) {
    return {{at(spread, "gain"), at(spread, "gain2"), at(spread, "gain3"), at(spread, "gain4")},
            at(wetGain, "gain"),
            at(mix, "gain"),
            at(mix, "gain2")};
}

// The two spread rows mirror each other. Tap 1 goes left at -103/128 and right at 25/128, and tap
// 4 the other way round.
constexpr SideIndex kLeft = sideIndex("mix_4", "gain_6", "mix_5");
constexpr SideIndex kRight = sideIndex("mix_6", "gain_7", "mix_7");
constexpr ShelfPairIndex kLeftShelf = shelfPairIndex(kCoefficients, "shelfPair_1");
constexpr ShelfPairIndex kRightShelf = shelfPairIndex(kCoefficients, "shelfPair_2");

// A side's dry/wet sum: its spread of the four levelled taps, scaled by its wet gain.
Signal24 sideSum(const CoefficientBlock& b, const SideIndex& k, const std::array<int32_t, 4>& c, int32_t dry) {
    int64_t spread = 0;
    for (size_t i = 0; i < c.size(); ++i) spread += q7(b, k.spread[i], c[i]);
    return sat(q7(b, k.dry, dry) + q7(b, k.wet, sat(q5(b, k.wetGain, sat(spread)))));
}

class Program final : public DirectRunProgram<Program> {
public:
    static std::unique_ptr<InsertionProgram> create() { return std::make_unique<Program>(); }

    void process(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory, uint64_t packedInput) override {
        sample<SingleSample>(out, b, memory, packedInput);
    }

    template <class Context>
    [[gnu::always_inline]] void sample(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory,
                                       uint64_t packedInput) {
        const Signal24 r = wrapperInput(b, kWrapper.right, rightInput(packedInput));
        const Signal24 nextLeft = wrapperInput(b, kWrapper.left, leftInput(packedInput));
        // Takes feedback_ as the previous sample left it, since it is recomputed only further
        // down.
        writeMultiTapLine<Context>(b, memory, kLine, integrator_, feedback_, leftIn_, r);
        std::array<int32_t, 4> c{};
        for (size_t i = 0; i < c.size(); ++i) c[i] = delayRead(memory, delayOffset(b, kTaps[i]));
        // Uses c[0] as read from the line. Placed after the level loop, it would make P5 change
        // the feedback as well as the loudness of tap 1. The result stays wide because feedback_
        // adds to it below.
        const int64_t z = w15(b, kDampingInput, c[0]) + w15(b, kDampingFeedback, damped_);
        damped_ = sat(z);
        // Overwrites the raw taps, so from here on c holds levelled values.
        for (size_t i = 0; i < c.size(); ++i) c[i] = sat(q7(b, kTapLevels[i], c[i]));
        // Adds to the unsaturated z, so clipping happens once, on the final sum. If z is 10 over
        // the limit and the added term is -10, the result is exactly the limit; starting from
        // damped_ it would be 10 below. While mix_3.gain3 is 0, its starting value, feedback_
        // equals damped_.
        feedback_ = sat(z + q7(b, at("mix_3", "gain3"), c[0]));
        out[0] = wrapperOutput(b, kWrapper.left, shelfPair(b, kLeftShelf, leftShelf_, sideSum(b, kLeft, c, leftIn_)));
        // Sends out the right sample finished in the previous call, which offsets the one-sample
        // wait of the left input. The shelf call that replaces y1 must follow it.
        out[1] = wrapperOutput(b, kWrapper.right, rightShelf_.y1);
        shelfPair(b, kRightShelf, rightShelf_, sideSum(b, kRight, c, r));
        // Replaced only after the line write and the left side sum have used the old value.
        leftIn_ = nextLeft;
    }

    bool isIdle(const DelayMemory& memory, uint64_t packedInput) const override {
        // Both damped_ and feedback_ are tested, because they are separate sums and one can be
        // zero while the other is not.
        const int32_t any = leftIn_ | integrator_ | damped_ | feedback_ | leftShelf_.x1 | leftShelf_.u1 |
                            leftShelf_.y1 | rightShelf_.x1 | rightShelf_.u1 | rightShelf_.y1;
        return packedInput == 0 && any == 0 && memory.nonZeroCount == 0;
    }

    void processSilence(int32_t out[2], const CoefficientBlock& b, DelayMemory&) override {
        writeIdleOutputs(out, b, kWrapper);
    }

    // Puts every member back to zero through its initializer, so a new state member is covered as
    // long as it has one. The delay memory is not touched.
    void reset() override { *this = Program{}; }

private:
    int32_t leftIn_ = 0;
    int32_t integrator_ = 0;
    // Filter state, kept apart from feedback_ so that the term added through mix_3.gain3 does not
    // enter the filter itself.
    int32_t damped_ = 0;
    int32_t feedback_ = 0;
    ShelfPairState leftShelf_;
    ShelfPairState rightShelf_;  // y1 is the right output of the next sample
};

constexpr std::array kShelves = {kLeftShelf, kRightShelf};
// The same three coefficients as kUnmuted in another order: the feedback comes last here and first
// there. A gain added to one list must go into the other too, or it is muted without being
// restored, or the reverse.
constexpr std::array<int16_t, 3> kMuted = {kLeft.wetGain, kRight.wetGain, kLine.feedbackMute};
constexpr std::array<int16_t, 3> kUnmuted = {kLine.feedbackMute, kLeft.wetGain, kRight.wetGain};

// Groups are numbered by position, so the 14 passed to highGainSteps and the last argument of each
// parameter must follow any change in the list. Group 1 holds the shared mute and belongs to no
// parameter. Level and feedback changes are plain ramps, while tap and damping moves are also
// given the gains to bring back.
constexpr auto kSteps = stepProgram(tapMoveSteps(kTaps[0], kUnmuted),                             // G0: P1
                                    muteSteps(kMuted),                                            // G1
                                    tapMoveSteps(kTaps[1], kUnmuted),                             // G2: P2
                                    tapMoveSteps(kTaps[2], kUnmuted),                             // G3: P3
                                    tapMoveSteps(kTaps[3], kUnmuted),                             // G4: P4
                                    std::array{rampFromTable(kTapLevels[0], 217)},                // G5: P5
                                    std::array{rampFromTable(kTapLevels[1], 217)},                // G6: P6
                                    std::array{rampFromTable(kTapLevels[2], 217)},                // G7: P7
                                    std::array{rampFromTable(kTapLevels[3], 217)},                // G8: P8
                                    std::array{rampFromTable(kLine.feedbackLevel, 214)},          // G9: P9 feedback
                                    dampingMoveSteps(kDampingInput, kDampingFeedback, kUnmuted),  // G10: P10
                                    balanceSteps(kCoefficients, "mix_5", "mix_7"),                // G11: P16
                                    lowGainSteps(kShelves),                                       // G12: P17
                                    highGainSteps(kWrapper, kShelves, 14),                        // G13: P18
                                    levelSteps(kWrapper));                                        // G14: P20

// From P2 to P10 the group number equals the parameter number; P1 runs group 0, and P16 onwards
// continue at 11. Tap times end at 115, the other values at 127.
constexpr auto kParameters = parameters(
    std::array{NumberedParameter{1, parameter(0, 115, 60, 0)}, NumberedParameter{2, parameter(0, 115, 20, 2)},
               NumberedParameter{3, parameter(0, 115, 40, 3)}, NumberedParameter{4, parameter(0, 115, 0, 4)},
               NumberedParameter{5, parameter(0, 127, 127, 5)}, NumberedParameter{6, parameter(0, 127, 127, 6)},
               NumberedParameter{7, parameter(0, 127, 127, 7)}, NumberedParameter{8, parameter(0, 127, 127, 8)},
               NumberedParameter{9, parameter(0, 127, 80, 9)}, NumberedParameter{10, parameter(0, 127, 127, 10)},
               NumberedParameter{16, parameter(0, 127, 48, 11)}, NumberedParameter{17, parameter(0, 127, 64, 12)},
               NumberedParameter{18, parameter(0, 127, 64, 13)}, NumberedParameter{20, parameter(0, 127, 127, 14)}});

}  // namespace

// The step and group tables are passed separately, but both come from the single kSteps object, so
// they cannot get out of step with each other.
constexpr InsertionTypeDescriptor descriptor =
    describe(0x01, 0x53, "4 Tap Delay", kCoefficients, kDelayOffsets, kParameters, kSteps.steps, kSteps.groups, {}, -1,
             &Program::create);

}  // namespace gs88::insertion_types::type_0153_4_Tap_Delay
