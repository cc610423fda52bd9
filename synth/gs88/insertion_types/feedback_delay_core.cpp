#include "synth/gs88/insertion_types/feedback_delay_core.hpp"

namespace gs88 {
namespace {

// The line's input mix through its DC blocker, written to the line.
void writeLine(const CoefficientBlock& b, DelayMemory& memory, const FeedbackLineIndex& k, int32_t input,
               int32_t ownFeedback, int32_t otherFeedback, int32_t& integrator) {
    const Signal24 a = sat(q7(b, k.input, input) + q5(b, k.other, otherFeedback) + q5(b, k.own, ownFeedback));
    delayWrite(memory, delayOffset(b, k.write), dcBlocker(b, k.dc, integrator, a));
}

Signal24 damp(const CoefficientBlock& b, const FeedbackLineIndex& k, int32_t tap, int32_t previous) {
    return sat(w15(b, k.damping, tap) + w15(b, k.dampingFeedback, previous));
}

}  // namespace

FeedbackDelayCore::Taps FeedbackDelayCore::run(const CoefficientBlock& b, DelayMemory& memory,
                                               const FeedbackCoreIndex& k, int32_t lin, int32_t rin,
                                               int16_t leftModulationLine, int16_t rightModulationLine) {
    // The blockers' states move on before the taps are read; nothing read depends on them.
    writeLine(b, memory, k.left, lin, leftFeedback_, rightFeedback_, leftIntegrator_);
    writeLine(b, memory, k.right, rin, rightFeedback_, leftFeedback_, rightIntegrator_);
    // The taps follow both writes; a modulation line's write comes between them.
    leftDamped_ = damp(b, k.left, delayRead(memory, delayOffset(b, k.left.tap)), leftDamped_);
    if (leftModulationLine >= 0) delayWrite(memory, delayOffset(b, leftModulationLine), leftDamped_);
    rightDamped_ = damp(b, k.right, delayRead(memory, delayOffset(b, k.right.tap)), rightDamped_);
    if (rightModulationLine >= 0) delayWrite(memory, delayOffset(b, rightModulationLine), rightDamped_);
    leftFeedback_ = sat(q7(b, k.left.feedbackGain, leftDamped_));
    rightFeedback_ = sat(q7(b, k.right.feedbackGain, rightDamped_));
    return {leftDamped_, rightDamped_};
}

bool FeedbackDelayCore::isSilent() const {
    return (leftIntegrator_ | rightIntegrator_ | leftDamped_ | leftFeedback_ | rightDamped_ | rightFeedback_) == 0;
}

}  // namespace gs88
