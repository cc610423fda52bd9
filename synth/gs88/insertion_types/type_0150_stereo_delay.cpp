/*
 * Runs a stereo delay with damped feedback. The core writes both channels to their lines, reads
 * one tap from each and returns the delayed signals, which are mixed with the dry input, shelved
 * and scaled. Program adds only the channel alignment and the output mixes around the core. The
 * step groups change delay times, damping, feedback and routing, and those that move a tap or
 * alter the damping silence the wet and feedback paths first, then rebuild them from the current
 * parameters.
 */
#include "synth/gs88/insertion_types/type_0150_stereo_delay.hpp"

#include "synth/gs88/insertion_types/chorus_pair.hpp"
#include "synth/gs88/insertion_types/feedback_delay_core.hpp"
#include "synth/gs88/insertion_types/standard_entries.hpp"

namespace gs88::insertion_types::type_0150_Stereo_Delay {
namespace {

using namespace gs88::descriptor;

#define GS88_LINE_MIX(mix) coef(mix ".gain", 0x00), coef(mix ".gain2", 0x20), coef(mix ".gain3", 0x7F)
#define GS88_BLOCKER_STATE(dc) coef(dc ".k", 0xFF), coef(dc ".kLow", 0x80), coef(dc ".unity", 0x20)
// The damping filter starts almost transparent: a1 is 0 and b0 is 0x7FFF, or 32767/32768. In the
// last mix, gain is the dry side at 127/128 and gain2 the wet side at 0x56, or 86/128, about 0.67.
#define GS88_DAMPED_TAP(iir, gain, wet, mix)                                                                  \
    coef(iir ".a1", 0x00), coef(iir ".a1Low", 0x00), coef(iir ".b0", 0x7F), coef(iir ".b0Low", 0xFF),         \
        coef(gain ".gain", 0x3C), coef(wet ".gain", 0x20), coef(wet ".gain2", 0x00), coef(mix ".gain", 0x7F), \
        coef(mix ".gain2", 0x56)

constexpr auto kCoefficients = withWrapper(std::array{
    GS88_LINE_MIX("mix_1"), GS88_LINE_MIX("mix_2"), coef("dcBlocker_1.gain", 0x20), coef("dcBlocker_1.gain2", 0x7F),
    coef("dcBlocker_1.gain2Low", 0xC0), coef("dcBlocker_2.gain", 0x20), coef("dcBlocker_2.gain2", 0x7F),
    coef("delayWrite_2.writePositionLow", 0xC0), GS88_BLOCKER_STATE("dcBlocker_1"), GS88_BLOCKER_STATE("dcBlocker_2"),
    GS88_DAMPED_TAP("iir1_1", "gain_1", "mix_3", "mix_4"), GS88_FLAT_SHELF_ENTRIES_FROM_B1("shelfPair_1"),
    GS88_DAMPED_TAP("iir1_2", "gain_2", "mix_5", "mix_6"), GS88_FLAT_SHELF_ENTRIES_FROM_B1("shelfPair_2")});

#undef GS88_DAMPED_TAP
#undef GS88_BLOCKER_STATE
#undef GS88_LINE_MIX

// The right line is written half the ring away; its tap lies 9600 samples behind it.
constexpr std::array<DelayOffsetEntry, 4> kDelayOffsets = {{{"delayWrite_1.writePosition", 0},
                                                            {"delayWrite_2.writePosition", -32768},
                                                            {"delayTap_1.tapPosition", 4800},
                                                            {"delayTap_2.tapPosition", -23168}}};

consteval int16_t at(const char* instance, const char* member) {
    return coefficientIndex(kCoefficients, instance, member);
}

constexpr WrapperIndex kWrapper = wrapperIndex(kCoefficients);
// The core finds its coefficients and delay offsets through this index, and kSteps uses the same
// fields, so the loop and the parameter steps address the same entries.
constexpr FeedbackCoreIndex kCore = feedbackCoreIndex(kCoefficients, kDelayOffsets, "iir1_1.a1Low", "iir1_2.a1Low");
constexpr ShelfPairIndex kLeftShelf = shelfPairIndex(kCoefficients, "shelfPair_1");
constexpr ShelfPairIndex kRightShelf = shelfPairIndex(kCoefficients, "shelfPair_2");

// The core receives the left sample of the previous call with the right sample of this one. The
// right side makes up for it at the output, where its shelf result waits for one call.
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
        // This has to run before leftFeedback() and rightFeedback() are read below, since it
        // advances the core by one sample.
        const auto [h1, h2] = core_.run<Context>(b, memory, kCore, leftIn_, r);
        // The table sets gain2 to 0, so with those values the wet signal is h1 alone at a gain of
        // 0x20, or 1.0 in Q5.
        const Signal24 wL = sat(q5(b, at("mix_3", "gain"), h1) + q7(b, at("mix_3", "gain2"), core_.leftFeedback()));
        const Signal24 mL = sat(q7(b, at("mix_4", "gain"), leftIn_) + q7(b, at("mix_4", "gain2"), wL));
        out[0] = wrapperOutput(b, kWrapper.left, shelfPair(b, kLeftShelf, leftShelf_, mL));
        const Signal24 wR = sat(q5(b, at("mix_5", "gain"), h2) + q7(b, at("mix_5", "gain2"), core_.rightFeedback()));
        // Sends out the stored right sample before the shelf computes a new one.
        out[1] = wrapperOutput(b, kWrapper.right, rightShelf_.y1);
        shelfPair(b, kRightShelf, rightShelf_, sat(q7(b, at("mix_6", "gain"), r) + q7(b, at("mix_6", "gain2"), wR)));
        leftIn_ = nextLeft;
    }

    bool isIdle(const DelayMemory& memory, uint64_t packedInput) const override {
        // A long delay can hold sound well after the input stops, so the core and the whole delay
        // memory must be silent too, not just the words kept here.
        const int32_t any =
            leftIn_ | leftShelf_.x1 | leftShelf_.u1 | leftShelf_.y1 | rightShelf_.x1 | rightShelf_.u1 | rightShelf_.y1;
        return packedInput == 0 && any == 0 && core_.isSilent() && memory.nonZeroCount == 0;
    }

    // There is no LFO in this type, so nothing has to advance during silence.
    void processSilence(int32_t out[2], const CoefficientBlock& b, DelayMemory&) override {
        writeIdleOutputs(out, b, kWrapper);
    }

    // Everything can be cleared, as no sweep phase needs to survive.
    void reset() override { *this = Program{}; }

private:
    int32_t leftIn_ = 0;
    FeedbackDelayCore core_;
    ShelfPairState leftShelf_;
    ShelfPairState rightShelf_;  // y1 is the right output of the next sample
};

constexpr std::array kShelves = {kLeftShelf, kRightShelf};

// A delay or damping change mutes the wet paths and the feedback; the routing group brings the feedback back.
constexpr auto kRestore = group(loadAndCall(P(4), 2), loadAndCall(P(5), 4), loadAndCall(P(6), 5));

// G1 ramps the wet gains and the feedback routes to 0, and kRestore then loads P4, P5 and P6 and
// runs their groups 2, 4 and 5, so the paths return with the current settings rather than fixed
// gains. Those numbers depend on the order of this list. G6 adds 32768 to reach the right line:
// 9600 becomes 42368, which is -23168 as a signed 16-bit value, the start offset of delayTap_2. G7
// changes only gains and so needs no muting. The 3 in G11 is the level group.
constexpr auto kSteps = stepProgram(
    join(group(call(1), setDelayOffsetFromTable(kCore.left.tap, 190)), kRestore),  // G0: P1 left delay
    std::array{rampTo(at("mix_3", "gain"), 0), rampTo(at("mix_5", "gain"), 0), rampTo(kCore.left.own, 0),
               rampTo(kCore.right.own, 0), rampTo(kCore.left.other, 0), rampTo(kCore.right.other, 0)},  // G1
    routingSteps(kWrapper, kCore, 3),                                                            // G2: P4 routing
    levelSteps(kWrapper),                                                                        // G3: P20
    std::array{rampFromTable(at("mix_3", "gain"), 193)},                                         // G4: P5
    std::array{rampFromTable(at("mix_5", "gain"), 193)},                                         // G5: P6
    join(group(call(1), plus(setDelayOffsetFromTable(kCore.right.tap, 190), 32768)), kRestore),  // G6: P2
    std::array{rampFromTable(kCore.left.feedbackGain, 214), rampFromTable(kCore.right.feedbackGain, 214)},  // G7
    join(group(call(1), ramp16FromTable(kCore.left.dampingFeedback, 191),
               ramp16FromTable(kCore.right.dampingFeedback, 191), ramp16FromTable(kCore.left.damping, 192),
               ramp16FromTable(kCore.right.damping, 192)),
         kRestore),                                 // G8: P8 damping
    balanceSteps(kCoefficients, "mix_4", "mix_6"),  // G9: P16
    lowGainSteps(kShelves),                         // G10: P17
    highGainSteps(kWrapper, kShelves, 3));          // G11: P18

// The groups are not in parameter order: P2 runs G6, P3 runs G7 and P20 runs G3. G1 is missing
// because it is reached only through call(1).
constexpr auto kParameters = parameters(
    std::array{NumberedParameter{1, parameter(0, 127, 101, 0)}, NumberedParameter{2, parameter(0, 127, 116, 6)},
               NumberedParameter{3, parameter(0, 127, 88, 7)}, NumberedParameter{4, parameter(0, 1, 1, 2)},
               NumberedParameter{5, parameter(0, 1, 0, 4)}, NumberedParameter{6, parameter(0, 1, 0, 5)},
               NumberedParameter{8, parameter(0, 127, 127, 8)}, NumberedParameter{16, parameter(0, 127, 48, 9)},
               NumberedParameter{17, parameter(0, 127, 64, 10)}, NumberedParameter{18, parameter(0, 127, 64, 11)},
               NumberedParameter{20, parameter(0, 127, 127, 3)}});

}  // namespace

constexpr InsertionTypeDescriptor descriptor =
    describe(0x01, 0x50, "Stereo Delay", kCoefficients, kDelayOffsets, kParameters, kSteps.steps, kSteps.groups, {}, -1,
             &Program::create);

}  // namespace gs88::insertion_types::type_0150_Stereo_Delay
