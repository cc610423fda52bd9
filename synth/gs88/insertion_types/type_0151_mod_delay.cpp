/*
 * Runs a stereo feedback delay whose echoes are heard through two LFO-swept taps, and builds the
 * tables that describe it. Index constants are looked up by name in the coefficient and
 * delay-offset tables during the build, and both the audio path and the parameter steps use them,
 * so the two sides address the same entries. A sample passes through the wrapper's input stage,
 * the feedback core, the swept taps, the dry/wet mix, the shelves and the wrapper's output stage.
 * A parameter change runs a group of steps, and groups that move a tap, the sweep or the damping
 * call the mute group first.
 */
#include "synth/gs88/insertion_types/type_0151_mod_delay.hpp"

#include "synth/gs88/insertion_types/chorus_pair.hpp"
#include "synth/gs88/insertion_types/feedback_delay_core.hpp"
#include "synth/gs88/insertion_types/standard_entries.hpp"
#include "synth/gs88/insertion_types/swept_taps.hpp"

namespace gs88::insertion_types::type_0151_Mod_Delay {
namespace {

using namespace gs88::descriptor;

// The macros from here on only shorten the table. They expand in place, so the order of the
// entries inside them is part of the table's order.
#define GS88_LINE_MIX(mix) coef(mix ".gain", 0x00), coef(mix ".gain2", 0x20), coef(mix ".gain3", 0x7F)
#define GS88_BLOCKER_STATE(dc) coef(dc ".k", 0xFF), coef(dc ".kLow", 0x80), coef(dc ".unity", 0x20)
// The damping a1 pair takes its Low byte from the byte named after the modulation line's write.
#define GS88_DAMPING(iir, a1Low, gain) \
    coef(iir ".a1", 0x00), coef(a1Low, 0x00), coef(iir ".b0", 0x7F), coef(iir ".b0Low", 0xFF), coef(gain ".gain", 0x3C)
// The same byte goes into both offset entries. It matches the high byte of the start of the line
// being read: 0x00 for the line at 0 and 0x40 for the line at 0x4000, which is 16384. Moving a
// modulation line in kDelayOffsets therefore means changing this byte too.
#define GS88_TAP(tap, offset, gain, mix)                                                                            \
    coef(tap ".offset", offset), coef(tap ".offset2", offset), coef(tap ".gain", 0x03), coef(tap ".gainLow", 0x03), \
        coef(tap ".gain2", 0x20), coef(gain ".gain", 0x20), coef(mix ".gain", 0x7F), coef(mix ".gain2", 0x42)

// An entry is addressed by its position, so the list cannot be sorted or regrouped by name. The
// entry delayWrite_2.writePositionLow, for instance, stands where dcBlocker_2 would have its
// gain2Low, and carries the same 0xC0 as that byte of dcBlocker_1.
constexpr auto kCoefficients = withWrapper(std::array{GS88_LINE_MIX("mix_1"),
                                                      GS88_LINE_MIX("mix_2"),
                                                      coef("dcBlocker_1.gain", 0x20),
                                                      coef("dcBlocker_1.gain2", 0x7F),
                                                      coef("dcBlocker_1.gain2Low", 0xC0),
                                                      coef("dcBlocker_2.gain", 0x20),
                                                      coef("dcBlocker_2.gain2", 0x7F),
                                                      coef("delayWrite_2.writePositionLow", 0xC0),
                                                      GS88_BLOCKER_STATE("dcBlocker_1"),
                                                      GS88_BLOCKER_STATE("dcBlocker_2"),
                                                      GS88_DAMPING("iir1_1", "delayWrite_3.writePositionLow", "gain_1"),
                                                      GS88_DAMPING("iir1_2", "delayWrite_4.writePositionLow", "gain_2"),
                                                      coef("lfo_1.unity", 0x20),
                                                      coef("lfo_1.rate", 0x02),
                                                      coef("lfo_1.rateLow", 0xA8),
                                                      coef("lfo_1.gain", 0x80),
                                                      GS88_TAP("interpTap_1", 0x00, "gain_3", "mix_3"),
                                                      GS88_FLAT_SHELF_ENTRIES_FROM_B1("shelfPair_1"),
                                                      coef("lfo_1.gain2", 0x20),
                                                      coef("lfo_1.offset", 0x40),
                                                      coef("lfo_1.offsetLow", 0x00),
                                                      coef("lfo_1.gain3", 0x80),
                                                      GS88_TAP("interpTap_2", 0x40, "gain_4", "mix_4"),
                                                      GS88_FLAT_SHELF_ENTRIES_FROM_B1("shelfPair_2")});

#undef GS88_TAP
#undef GS88_DAMPING
#undef GS88_BLOCKER_STATE
#undef GS88_LINE_MIX

// Feedback lines at 32768 and 49152, modulation lines at 0 and 16384; the swept taps read the modulation lines.
constexpr std::array<DelayOffsetEntry, 10> kDelayOffsets = {{{"delayWrite_1.writePosition", -32768},
                                                             {"delayWrite_2.writePosition", -16384},
                                                             {"delayTap_1.tapPosition", -31488},
                                                             {"delayWrite_3.writePosition", 0},
                                                             {"delayTap_2.tapPosition", -9344},
                                                             {"delayWrite_4.writePosition", 16384},
                                                             {"interpTap_1.secondTapBase", 1},
                                                             {"interpTap_1.secondTapBase2", 0},
                                                             {"interpTap_2.secondTapBase", 1},
                                                             {"interpTap_2.secondTapBase2", 0}}};

// Being consteval, the search by name is done during the build, and the per-sample code is left
// with a plain number.
consteval int16_t at(const char* instance, const char* member) {
    return coefficientIndex(kCoefficients, instance, member);
}

constexpr WrapperIndex kWrapper = wrapperIndex(kCoefficients);
// Delay offsets are signed 16-bit numbers, so the lines at 32768 and 49152 appear in the table as
// -32768 and -16384. The left tap's -31488 is 34048 unsigned, or 1280 past the start of its line;
// the right tap's -9344 is 56192, or 7040 past 49152. The two Low names must match those given to
// GS88_DAMPING above.
constexpr FeedbackCoreIndex kCore =
    feedbackCoreIndex(kCoefficients, kDelayOffsets, "delayWrite_3.writePositionLow", "delayWrite_4.writePositionLow");
constexpr SweptTapsIndex kTaps =
    sweptTapsIndex(kCoefficients, coarseInterpTapIndex(kCoefficients, kDelayOffsets, "interpTap_1"),
                   coarseInterpTapIndex(kCoefficients, kDelayOffsets, "interpTap_2"));
// These two index kDelayOffsets, not kCoefficients. Both kinds of index are int16_t, so the
// compiler will not notice one passed for the other.
constexpr int16_t kLeftModulationLine = delayOffsetIndex(kDelayOffsets, "delayWrite_3", "writePosition");
constexpr int16_t kRightModulationLine = delayOffsetIndex(kDelayOffsets, "delayWrite_4", "writePosition");
constexpr ShelfPairIndex kLeftShelf = shelfPairIndex(kCoefficients, "shelfPair_1");
constexpr ShelfPairIndex kRightShelf = shelfPairIndex(kCoefficients, "shelfPair_2");

class Program final : public DirectRunProgram<Program> {
public:
    static std::unique_ptr<InsertionProgram> create() { return std::make_unique<Program>(); }

    void process(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory, uint64_t packedInput) override {
        sample<SingleSample>(out, b, memory, packedInput);
    }

    // Both channels carry a one-sample wait, but at opposite ends: left waits in leftIn_ before it
    // is processed, right waits in rightShelf_.y1 afterwards. An impulse on both inputs at sample
    // n thus clears both waits at n + 1. Removing one wait without the other would put the
    // channels a sample apart.
    template <class Context>
    [[gnu::always_inline]] void sample(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory,
                                       uint64_t packedInput) {
        const Signal24 r = wrapperInput(b, kWrapper.right, rightInput(packedInput));
        const Signal24 nextLeft = wrapperInput(b, kWrapper.left, leftInput(packedInput));
        // Has to run before sweptTaps, because it fills the modulation lines which those taps
        // read.
        core_.run<Context>(b, memory, kCore, leftIn_, r, kLeftModulationLine, kRightModulationLine);
        // The phase moves before the read, so the taps use the new value.
        phase_ = advanceSweep(b, kTaps, phase_);
        const auto [y1, y2] = sweptTaps(b, memory, kTaps, phase_);
        // Read as q5, the unmuted gain of 0x20 is 32/32, so the tap passes at its own level.
        const Signal24 wL = sat(q5(b, at("gain_3", "gain"), y1));
        // The dry part is leftIn_, the same sample the core was given. With the starting bytes
        // this adds 127/128 of dry to 66/128 of wet, which can exceed full scale, so the sum is
        // saturated.
        const Signal24 mL = sat(q7(b, at("mix_3", "gain"), leftIn_) + q7(b, at("mix_3", "gain2"), wL));
        out[0] = wrapperOutput(b, kWrapper.left, shelfPair(b, kLeftShelf, leftShelf_, mL));
        const Signal24 wR = sat(q5(b, at("gain_4", "gain"), y2));
        // Must read y1 before the shelf call below replaces it, or the right channel loses its
        // one-sample wait.
        out[1] = wrapperOutput(b, kWrapper.right, rightShelf_.y1);
        shelfPair(b, kRightShelf, rightShelf_, sat(q7(b, at("mix_4", "gain"), r) + q7(b, at("mix_4", "gain2"), wR)));
        // Stored last, since the core and the dry mix above still need the previous left sample.
        leftIn_ = nextLeft;
    }

    bool isIdle(const DelayMemory& memory, uint64_t packedInput) const override {
        // An OR is zero only if all its terms are. A plain sum would not do: 5 and -5 add up to 0,
        // but their OR is -1.
        const int32_t any =
            leftIn_ | leftShelf_.x1 | leftShelf_.u1 | leftShelf_.y1 | rightShelf_.x1 | rightShelf_.u1 | rightShelf_.y1;
        // Silent input is not enough, because an echo may still be travelling along a line, and
        // going idle would cut it off.
        return packedInput == 0 && any == 0 && core_.isSilent() && memory.nonZeroCount == 0;
    }

    void processSilence(int32_t out[2], const CoefficientBlock& b, DelayMemory&) override {
        // Keeps the sweep moving through silence, with one step per call as in sample, so it does
        // not resume from a stale position.
        phase_ = advanceSweep(b, kTaps, phase_);
        writeIdleOutputs(out, b, kWrapper);
    }

    void reset() override {
        // The assignment below also zeroes the phase, so it is saved here and put back, and the
        // sweep goes on from where it was. The delay memory is not a member and is not cleared
        // here.
        const int32_t p = phase_;
        *this = Program{};
        phase_ = p;
    }

private:
    int32_t phase_ = 0;  // the only control register
    int32_t leftIn_ = 0;
    FeedbackDelayCore core_;
    ShelfPairState leftShelf_;
    ShelfPairState rightShelf_;  // y1 is the right output of the next sample
};

constexpr std::array kShelves = {kLeftShelf, kRightShelf};

// Every delay, depth, phase or damping change mutes the wet gains and the feedback, then brings both back.
constexpr auto kUnmute = join(group(loadAndCall(P(3), 2)), gainPairSteps(kCoefficients, "gain_3", "gain_4", 32));

// A group's number is its place in this list. The calls to group 1, the 2 in kUnmute, the 5 passed
// to routingSteps and highGainSteps (the level group) and the last argument of each parameter all
// rely on it, so inserting a group means renumbering them. Delay moves add the line's start to the
// table value: 1280 on the left gives 34048. Unmuting reruns group 2 with P3, so feedback returns
// to its set value and not to a constant.
constexpr auto kSteps = stepProgram(
    join(group(call(1), plus(setDelayOffsetFromTable(kCore.left.tap, 190), 32768)), kUnmute),  // G0: P1 left delay
    join(gainPairSteps(kCoefficients, "gain_3", "gain_4", 0), gainPairSteps(kCoefficients, "gain_1", "gain_2", 0)),
    std::array{rampFromTable(kCore.left.feedbackGain, 214), rampFromTable(kCore.right.feedbackGain, 214)},  // G2
    join(group(call(1), plus(setDelayOffsetFromTable(kCore.right.tap, 190), 49152)), kUnmute),              // G3: P2
    routingSteps(kWrapper, kCore, 5),                                                                       // G4: P4
    levelSteps(kWrapper),                                                                                   // G5: P20
    lfoRateSteps(kCoefficients, "lfo_1"),                                                                   // G6: P5
    join(group(call(1), shiftedRight(ramp16FromTable(kTaps.first.gain, 180), 2),
               shiftedRight(ramp16FromTable(kTaps.second.gain, 180), 2)),
         kUnmute),                                                                                     // G7: P6 depth
    join(group(call(1), ramp16FromTable(pairIndex(kCoefficients, "lfo_1", "offset"), 213)), kUnmute),  // G8: P7
    join(group(call(1), ramp16FromTable(kCore.left.damping, 192), ramp16FromTable(kCore.right.damping, 192),
               ramp16FromTable(kCore.left.dampingFeedback, 191), ramp16FromTable(kCore.right.dampingFeedback, 191)),
         kUnmute),                                  // G9: P8 damping
    balanceSteps(kCoefficients, "mix_3", "mix_4"),  // G10: P16
    lowGainSteps(kShelves),                         // G11: P17
    highGainSteps(kWrapper, kShelves, 5));          // G12: P18

// The arguments are lowest, highest and default value, then the step group. P2 and P3 run groups 3
// and 2, so parameter and group numbers do not line up.
constexpr auto kParameters = parameters(
    std::array{NumberedParameter{1, parameter(0, 127, 90, 0)}, NumberedParameter{2, parameter(0, 127, 108, 3)},
               NumberedParameter{3, parameter(0, 127, 88, 2)}, NumberedParameter{4, parameter(0, 1, 1, 4)},
               NumberedParameter{5, parameter(0, 127, 12, 6)}, NumberedParameter{6, parameter(0, 127, 21, 7)},
               NumberedParameter{7, parameter(0, 127, 90, 8)}, NumberedParameter{8, parameter(0, 127, 127, 9)},
               NumberedParameter{16, parameter(0, 127, 40, 10)}, NumberedParameter{17, parameter(0, 127, 64, 11)},
               NumberedParameter{18, parameter(0, 127, 64, 12)}, NumberedParameter{20, parameter(0, 127, 127, 5)}});

}  // namespace

// A constexpr object at namespace scope has internal linkage by default. The extern declaration in
// the included header is what makes this one visible to other translation units.
constexpr InsertionTypeDescriptor descriptor =
    describe(0x01, 0x51, "Mod Delay", kCoefficients, kDelayOffsets, kParameters, kSteps.steps, kSteps.groups, {}, -1,
             &Program::create);

}  // namespace gs88::insertion_types::type_0151_Mod_Delay
