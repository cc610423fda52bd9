#pragma once
// The line of 3 Tap Delay and 4 Tap Delay: the mono input and the feedback, DC-blocked, written to one delay
// line that plain taps read after the write; and the step pieces that move a tap behind a mute.

#include <array>
#include <cstdint>
#include <span>

#include "synth/gs88/insertion_types/closing_steps.hpp"
#include "synth/gs88/insertion_types/descriptor_builders.hpp"
#include "synth/gs88/insertion_types/insertion_blocks.hpp"

// The line's entries at the head of both types' tables: feedback mute, mono mix, feedback and input levels and
// the DC blocker.
#define GS88_MULTI_TAP_LINE_ENTRIES                                                                                  \
    ::gs88::descriptor::coef("gain_1.gain", 0x20), ::gs88::descriptor::coef("mix_1.gain", 0x40),                     \
        ::gs88::descriptor::coef("mix_1.gain2", 0x40), ::gs88::descriptor::coef("mix_2.gain", 0x28),                 \
        ::gs88::descriptor::coef("mix_2.gain2", 0x7F), ::gs88::descriptor::coef("dcBlocker_1.gain", 0x20),           \
        ::gs88::descriptor::coef("dcBlocker_1.gain2", 0x7F), ::gs88::descriptor::coef("dcBlocker_1.gain2Low", 0xC0), \
        ::gs88::descriptor::coef("dcBlocker_1.k", 0xFF), ::gs88::descriptor::coef("dcBlocker_1.kLow", 0x80),         \
        ::gs88::descriptor::coef("dcBlocker_1.unity", 0x20)

namespace gs88 {

struct MultiTapLineIndex {
    int16_t feedbackMute, leftIn, rightIn, feedbackLevel, inputLevel;
    DcBlockerIndex dc;
    int16_t write;
};

constexpr MultiTapLineIndex multiTapLineIndex(std::span<const CoefficientEntry> t,
                                              std::span<const DelayOffsetEntry> o) {
    return {coefficientIndex(t, "gain_1", "gain"),
            coefficientIndex(t, "mix_1", "gain"),
            coefficientIndex(t, "mix_1", "gain2"),
            coefficientIndex(t, "mix_2", "gain"),
            coefficientIndex(t, "mix_2", "gain2"),
            dcBlockerIndex(t, "dcBlocker_1"),
            delayOffsetIndex(o, "delayWrite_1", "writePosition")};
}

// Writes (lin + rin)/2 and the feedback f of the previous sample to the line; s is the blocker's state.
template <class Context = SingleSample>
inline void writeMultiTapLine(const CoefficientBlock& b, DelayMemory& memory, const MultiTapLineIndex& k, int32_t& s,
                              int32_t f, int32_t lin, int32_t rin) {
    const Signal24 mono = sat(q7(b, k.leftIn, lin) + q7(b, k.rightIn, rin));
    const Signal24 a = sat(q7(b, k.feedbackLevel, sat(q5(b, k.feedbackMute, f))) + q7(b, k.inputLevel, mono));
    delayWrite<Context>(memory, delayOffset(b, k.write), dcBlocker(b, k.dc, s, a));
}

}  // namespace gs88

namespace gs88::descriptor {

// A tap moved to T6 while the three gains (the two wet sums and the feedback) are muted by the mute group.
constexpr std::array<CoefficientStep, 5> tapMoveSteps(int16_t tap, const std::array<int16_t, 3>& unmuted) {
    return {call(1), setDelayOffsetFromTable(tap, 6), rampTo(unmuted[0], 32), rampTo(unmuted[1], 32),
            rampTo(unmuted[2], 32)};
}

// The damping filter's input pair to T192 and feedback pair to T191 between a mute and the three gains' return.
constexpr std::array<CoefficientStep, 6> dampingMoveSteps(CoefficientPair input, CoefficientPair feedback,
                                                          const std::array<int16_t, 3>& unmuted) {
    return {call(1),
            ramp16FromTable(input, 192),
            ramp16FromTable(feedback, 191),
            rampTo(unmuted[0], 32),
            rampTo(unmuted[1], 32),
            rampTo(unmuted[2], 32)};
}

constexpr std::array<CoefficientStep, 3> muteSteps(const std::array<int16_t, 3>& gains) {
    return {rampTo(gains[0], 0), rampTo(gains[1], 0), rampTo(gains[2], 0)};
}

}  // namespace gs88::descriptor
