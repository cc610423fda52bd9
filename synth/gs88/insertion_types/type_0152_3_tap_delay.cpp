/*
 * Runs a single delay line fed from both inputs and read by three taps: one goes to both outputs
 * and into the feedback, the other two to one side each. Every sample first writes the line, using
 * the damped tap value kept from the sample before, then reads the taps, mixes each side with its
 * dry input and applies the shelves. Tables of coefficients, offsets, steps and parameters
 * describe the effect, and indices taken from them at build time tie the steps to the values that
 * the audio path reads. Steps that move a tap or the damping are given the gains to mute
 * meanwhile.
 */
#include "synth/gs88/insertion_types/type_0152_3_tap_delay.hpp"

#include "synth/gs88/insertion_types/chorus_pair.hpp"
#include "synth/gs88/insertion_types/multi_tap_line.hpp"
#include "synth/gs88/insertion_types/standard_entries.hpp"

namespace gs88::insertion_types::type_0152_3_Tap_Delay {
namespace {

using namespace gs88::descriptor;

// With these bytes a side starts at 127/128 of dry and 86/128, about 0.67, of wet. The 0x20 gains
// are read as q5, where 32 is unity, and the others as q7.
#define GS88_SIDE(wet, gain, mix)                                                                         \
    coef(wet ".gain", 0x20), coef(wet ".gain2", 0x7F), coef(gain ".gain", 0x20), coef(mix ".gain", 0x7F), \
        coef(mix ".gain2", 0x56)

// The damping starts almost open: b0 is 0x7FFF, or 32767/32768, and a1 is 0, so the filter passes
// its input nearly unchanged.
constexpr auto kCoefficients =
    withWrapper(std::array{GS88_MULTI_TAP_LINE_ENTRIES, coef("iir1_1.a1", 0x00), coef("iir1_1.a1Low", 0x00),
                           coef("gain_2.gain", 0x7F), coef("iir1_1.b0", 0x7F), coef("iir1_1.b0Low", 0xFF),
                           GS88_SIDE("mix_3", "gain_3", "mix_4"), GS88_FLAT_SHELF_ENTRIES_FROM_B1("shelfPair_1"),
                           GS88_SIDE("mix_5", "gain_4", "mix_6"), GS88_FLAT_SHELF_ENTRIES_FROM_B1("shelfPair_2")});

#undef GS88_SIDE

// The taps fit the defaults of P1 to P3 at 160 words a step from 6400: default 20 gives 9600, 0
// gives 6400 and 7 gives 7520. A changed default needs its offset changed as well.
constexpr std::array<DelayOffsetEntry, 4> kDelayOffsets = {{{"delayWrite_1.writePosition", 0},
                                                            {"delayTap_1.tapPosition", 9600},
                                                            {"delayTap_2.tapPosition", 6400},
                                                            {"delayTap_3.tapPosition", 7520}}};

consteval int16_t at(const char* instance, const char* member) {
    return coefficientIndex(kCoefficients, instance, member);
}
consteval CoefficientPair pairAt(const char* instance, const char* member) {
    return pairIndex(kCoefficients, instance, member);
}
// Searches the offset table, so the result is meant for delayOffset and not for the q5, q7 or w15
// readers, which take coefficient indices.
consteval int16_t tapAt(const char* tap) {
    return delayOffsetIndex(kDelayOffsets, tap, "tapPosition");
}

constexpr WrapperIndex kWrapper = wrapperIndex(kCoefficients);
constexpr MultiTapLineIndex kLine = multiTapLineIndex(kCoefficients, kDelayOffsets);
constexpr ShelfPairIndex kLeftShelf = shelfPairIndex(kCoefficients, "shelfPair_1");
constexpr ShelfPairIndex kRightShelf = shelfPairIndex(kCoefficients, "shelfPair_2");

class Program final : public DirectRunProgram<Program> {
public:
    static std::unique_ptr<InsertionProgram> create() { return std::make_unique<Program>(); }

    void process(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory, uint64_t packedInput) override {
        sample<SingleSample>(out, b, memory, packedInput);
    }

    // Left is held back a sample on the way in and right on the way out, so the two channels stay
    // aligned.
    template <class Context>
    [[gnu::always_inline]] void sample(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory,
                                       uint64_t packedInput) {
        const Signal24 r = wrapperInput(b, kWrapper.right, rightInput(packedInput));
        const Signal24 nextLeft = wrapperInput(b, kWrapper.left, leftInput(packedInput));
        // Called before damped_ is updated, so the line receives the feedback computed in the
        // previous sample.
        writeMultiTapLine<Context>(b, memory, kLine, integrator_, damped_, leftIn_, r);
        const Signal24 tC = delayRead(memory, delayOffset(b, tapAt("delayTap_1")));
        const Signal24 tL = delayRead(memory, delayOffset(b, tapAt("delayTap_2")));
        const Signal24 tR = delayRead(memory, delayOffset(b, tapAt("delayTap_3")));
        // One-pole low-pass on the raw centre tap. It takes tC ahead of gain_2, so the centre
        // level (P5) changes what is heard but not how long the echoes last.
        damped_ = sat(w15(b, pairAt("iir1_1", "b0"), tC) + w15(b, pairAt("iir1_1", "a1"), damped_));
        // The centre tap reaches the outputs undamped.
        const Signal24 c = sat(q7(b, at("gain_2", "gain"), tC));
        // The inner sum is saturated before the wet gain is applied, so a loud left tap and centre
        // tap together clip at full scale and not beyond. The centre enters at unity, 0x20 in q5.
        const Signal24 wL =
            sat(q5(b, at("gain_3", "gain"), sat(q7(b, at("mix_3", "gain2"), tL) + q5(b, at("mix_3", "gain"), c))));
        const Signal24 mL = sat(q7(b, at("mix_4", "gain"), leftIn_) + q7(b, at("mix_4", "gain2"), wL));
        out[0] = wrapperOutput(b, kWrapper.left, shelfPair(b, kLeftShelf, leftShelf_, mL));
        const Signal24 wR =
            sat(q5(b, at("gain_4", "gain"), sat(q7(b, at("mix_5", "gain2"), tR) + q5(b, at("mix_5", "gain"), c))));
        // Uses the y1 left by the previous sample, so it has to stay above the right shelf call.
        out[1] = wrapperOutput(b, kWrapper.right, rightShelf_.y1);
        shelfPair(b, kRightShelf, rightShelf_, sat(q7(b, at("mix_6", "gain"), r) + q7(b, at("mix_6", "gain2"), wR)));
        leftIn_ = nextLeft;
    }

    bool isIdle(const DelayMemory& memory, uint64_t packedInput) const override {
        // Includes each value that carries sound from one sample to the next. A new state member
        // belongs here too, or its tail could be cut short.
        const int32_t any = leftIn_ | integrator_ | damped_ | leftShelf_.x1 | leftShelf_.u1 | leftShelf_.y1 |
                            rightShelf_.x1 | rightShelf_.u1 | rightShelf_.y1;
        return packedInput == 0 && any == 0 && memory.nonZeroCount == 0;
    }

    // Nothing here changes with time during silence, so no state has to be advanced.
    void processSilence(int32_t out[2], const CoefficientBlock& b, DelayMemory&) override {
        writeIdleOutputs(out, b, kWrapper);
    }

    // Clears the filters and the held samples only; the delay memory is passed in from outside and
    // keeps its content.
    void reset() override { *this = Program{}; }

private:
    int32_t leftIn_ = 0;
    // Carried between samples on behalf of writeMultiTapLine.
    int32_t integrator_ = 0;
    int32_t damped_ = 0;  // the damped centre tap, fed back in the next sample
    ShelfPairState leftShelf_;
    ShelfPairState rightShelf_;  // y1 is the right output of the next sample
};

constexpr std::array kShelves = {kLeftShelf, kRightShelf};
// Moving a tap makes it jump to an unrelated point of the stored signal, which would click, so
// both wet gains and gain_1 are silenced around the move.
constexpr std::array<int16_t, 3> kMuted = {at("gain_3", "gain"), at("gain_4", "gain"), at("gain_1", "gain")};

// Groups are numbered by position, and the 12 passed to highGainSteps is the level group at the
// end of the list. Group 1 belongs to no parameter. The damping pairs go in with the input pair
// first and the feedback pair second.
constexpr auto kSteps = stepProgram(tapMoveSteps(tapAt("delayTap_1"), kMuted),             // G0: P1 centre
                                    muteSteps(kMuted),                                     // G1
                                    tapMoveSteps(tapAt("delayTap_2"), kMuted),             // G2: P2 left
                                    tapMoveSteps(tapAt("delayTap_3"), kMuted),             // G3: P3 right
                                    std::array{rampFromTable(at("mix_2", "gain"), 214)},   // G4: P4 feedback
                                    std::array{rampFromTable(at("gain_2", "gain"), 217)},  // G5: P5
                                    std::array{rampFromTable(at("mix_3", "gain2"), 217)},  // G6: P6
                                    std::array{rampFromTable(at("mix_5", "gain2"), 217)},  // G7: P7
                                    dampingMoveSteps(pairAt("iir1_1", "b0"), pairAt("iir1_1", "a1"), kMuted),  // G8: P8
                                    balanceSteps(kCoefficients, "mix_4", "mix_6"),  // G9: P16
                                    lowGainSteps(kShelves),                         // G10: P17
                                    highGainSteps(kWrapper, kShelves, 12),          // G11: P18
                                    levelSteps(kWrapper));                          // G12: P20

// The last argument picks the step group, which skips 1: P1 runs group 0, P2 runs group 2. The tap
// times stop at 115, while the levels use the full 127.
constexpr auto kParameters = parameters(
    std::array{NumberedParameter{1, parameter(0, 115, 20, 0)}, NumberedParameter{2, parameter(0, 115, 0, 2)},
               NumberedParameter{3, parameter(0, 115, 7, 3)}, NumberedParameter{4, parameter(0, 127, 80, 4)},
               NumberedParameter{5, parameter(0, 127, 127, 5)}, NumberedParameter{6, parameter(0, 127, 127, 6)},
               NumberedParameter{7, parameter(0, 127, 127, 7)}, NumberedParameter{8, parameter(0, 127, 127, 8)},
               NumberedParameter{16, parameter(0, 127, 48, 9)}, NumberedParameter{17, parameter(0, 127, 64, 10)},
               NumberedParameter{18, parameter(0, 127, 64, 11)}, NumberedParameter{20, parameter(0, 127, 127, 12)}});

}  // namespace

constexpr InsertionTypeDescriptor descriptor =
    describe(0x01, 0x52, "3 Tap Delay", kCoefficients, kDelayOffsets, kParameters, kSteps.steps, kSteps.groups, {}, -1,
             &Program::create);

}  // namespace gs88::insertion_types::type_0152_3_Tap_Delay
