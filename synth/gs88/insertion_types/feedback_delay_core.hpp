#pragma once
// The feedback core of Stereo Delay and Mod Delay: each channel on its own line, one damped tap per line scaled
// into a feedback value that returns to both lines' inputs through the routing weights.

#include <cstdint>
#include <span>
#include <string_view>

#include "synth/gs88/insertion_types/closing_steps.hpp"
#include "synth/gs88/insertion_types/insertion_blocks.hpp"

namespace gs88 {

struct FeedbackLineIndex {
    int16_t own, other, input;  // the line's input mix: its own feedback, the other line's, the input
    DcBlockerIndex dc;
    int16_t write, tap;                        // delay offsets
    CoefficientPair damping, dampingFeedback;  // the damping section's b0 and a1 pairs
    int16_t feedbackGain;
};

struct FeedbackCoreIndex {
    FeedbackLineIndex left, right;
};

// The names each line uses; a pair's Low byte may carry another name, as the types list it.
struct FeedbackLineNames {
    std::string_view mix, dc, dcGain2Low, write, tap, damping, dampingA1Low, feedbackGain;
};

constexpr FeedbackLineIndex feedbackLineIndex(std::span<const CoefficientEntry> t, std::span<const DelayOffsetEntry> o,
                                              const FeedbackLineNames& n) {
    auto at = [&](std::string_view instance, std::string_view member) { return coefficientIndex(t, instance, member); };
    auto named = [&](std::string_view full) {
        for (size_t i = 0; i < t.size(); ++i) {
            if (full == t[i].name) return static_cast<int16_t>(i);
        }
        throw "coefficient not in table";
    };
    // Each line weighs its own feedback with gain, the other line's with gain2 and the input with gain3.
    return {at(n.mix, "gain"),
            at(n.mix, "gain2"),
            at(n.mix, "gain3"),
            {at(n.dc, "gain"), {at(n.dc, "gain2"), named(n.dcGain2Low)}, at(n.dc, "unity"), pairIndex(t, n.dc, "k")},
            delayOffsetIndex(o, n.write, "writePosition"),
            delayOffsetIndex(o, n.tap, "tapPosition"),
            pairIndex(t, n.damping, "b0"),
            {at(n.damping, "a1"), named(n.dampingA1Low)},
            at(n.feedbackGain, "gain")};
}

// Both lines with the names the feedback delays use: mix_1, dcBlocker_1, delayWrite_1, delayTap_1, iir1_1 and
// gain_1 on the left, the same with _2 on the right; the right blocker's input gain takes its Low byte from
// "delayWrite_2.writePositionLow", and each damping a1 pair takes its Low byte from the byte named.
constexpr FeedbackCoreIndex feedbackCoreIndex(std::span<const CoefficientEntry> t, std::span<const DelayOffsetEntry> o,
                                              std::string_view leftA1Low, std::string_view rightA1Low) {
    return {feedbackLineIndex(t, o,
                              {"mix_1", "dcBlocker_1", "dcBlocker_1.gain2Low", "delayWrite_1", "delayTap_1", "iir1_1",
                               leftA1Low, "gain_1"}),
            feedbackLineIndex(t, o,
                              {"mix_2", "dcBlocker_2", "delayWrite_2.writePositionLow", "delayWrite_2", "delayTap_2",
                               "iir1_2", rightA1Low, "gain_2"})};
}

namespace feedback_delay_detail {

// The line's input mix through its DC blocker, written to the line.
template <class Context>
inline void writeLine(const CoefficientBlock& b, DelayMemory& memory, const FeedbackLineIndex& k, int32_t input,
                      int32_t ownFeedback, int32_t otherFeedback, int32_t& integrator) {
    const Signal24 a = sat(q7(b, k.input, input) + q5(b, k.other, otherFeedback) + q5(b, k.own, ownFeedback));
    delayWrite<Context>(memory, delayOffset(b, k.write), dcBlocker(b, k.dc, integrator, a));
}

inline Signal24 damp(const CoefficientBlock& b, const FeedbackLineIndex& k, int32_t tap, int32_t previous) {
    return sat(w15(b, k.damping, tap) + w15(b, k.dampingFeedback, previous));
}

}  // namespace feedback_delay_detail

// Every register is a signal register.
class FeedbackDelayCore {
public:
    struct Taps {
        int32_t left, right;  // the damped taps h1, h2
    };

    // Writes both lines, reads and damps both taps; a modulation line offset of -1 writes nothing there. Inline in
    // each type's sample, so that a run's writes note their words in a loop that makes no call.
    template <class Context = SingleSample>
    [[gnu::always_inline]] Taps run(const CoefficientBlock& b, DelayMemory& memory, const FeedbackCoreIndex& k,
                                    int32_t lin, int32_t rin, int16_t leftModulationLine = -1,
                                    int16_t rightModulationLine = -1) {
        using feedback_delay_detail::damp;
        using feedback_delay_detail::writeLine;
        // The blockers' states move on before the taps are read; nothing read depends on them.
        writeLine<Context>(b, memory, k.left, lin, leftFeedback_, rightFeedback_, leftIntegrator_);
        writeLine<Context>(b, memory, k.right, rin, rightFeedback_, leftFeedback_, rightIntegrator_);
        // The taps follow both writes; a modulation line's write comes between them.
        leftDamped_ = damp(b, k.left, delayRead(memory, delayOffset(b, k.left.tap)), leftDamped_);
        if (leftModulationLine >= 0) delayWrite<Context>(memory, delayOffset(b, leftModulationLine), leftDamped_);
        rightDamped_ = damp(b, k.right, delayRead(memory, delayOffset(b, k.right.tap)), rightDamped_);
        if (rightModulationLine >= 0) delayWrite<Context>(memory, delayOffset(b, rightModulationLine), rightDamped_);
        leftFeedback_ = sat(q7(b, k.left.feedbackGain, leftDamped_));
        rightFeedback_ = sat(q7(b, k.right.feedbackGain, rightDamped_));
        return {leftDamped_, rightDamped_};
    }
    int32_t leftFeedback() const { return leftFeedback_; }
    int32_t rightFeedback() const { return rightFeedback_; }
    bool isSilent() const;

private:
    int32_t leftIntegrator_ = 0;
    int32_t rightIntegrator_ = 0;
    Signal24 leftDamped_;
    int32_t leftFeedback_ = 0;
    Signal24 rightDamped_;
    int32_t rightFeedback_ = 0;
};

}  // namespace gs88

namespace gs88::descriptor {

// A routing change: both levels down, the own-line gains from T105 and the other-line gains from T106, six
// control ticks for the lines to settle, then the level group again with V = P20.
constexpr std::array<CoefficientStep, 10> routingSteps(const WrapperIndex& wrapper, const FeedbackCoreIndex& core,
                                                       int levelGroup) {
    return {rampTo(wrapper.right.level, 0),
            rampTo(wrapper.left.level, 0),
            rampFromTable(core.left.own, 105),
            rampFromTable(core.right.own, 105),
            rampFromTable(core.left.other, 106),
            rampFromTable(core.right.other, 106),
            waitTicks(2),
            waitTicks(2),
            waitTicks(2),
            loadAndCall(P(20), levelGroup)};
}

}  // namespace gs88::descriptor
