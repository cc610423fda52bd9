#include "synth/gs88/insertion_types/feedback_delay_core.hpp"

namespace gs88 {
namespace {

// The line's input mix and DC blocker, written to the line; returns the blocker's output for its state update.
int32_t writeLine(const CoefficientBlock& b, DelayMemory& memory, const FeedbackLineIndex& k, int32_t input,
                  int32_t ownFeedback, int32_t otherFeedback, int32_t integrator) {
    const int64_t a = sat(q7(b, k.input, input) + q5(b, k.other, otherFeedback) + q5(b, k.own, ownFeedback));
    const int32_t y = sat(q7(b, k.dcGain2, a) + ((b.coefficients[k.dcGain2Low] * a) >> 15) + q5(b, k.dcGain, integrator));
    delayWrite(memory, delayOffset(b, k.write), y);
    return y;
}

int32_t blockerState(const CoefficientBlock& b, const FeedbackLineIndex& k, int32_t y, int32_t integrator) {
    return sat(w15(b, k.dcK, y) + q5(b, k.dcUnity, integrator));
}

int32_t damp(const CoefficientBlock& b, const FeedbackLineIndex& k, int32_t tap, int32_t previous) {
    return sat(w15(b, k.damping, tap) + w15(b, k.dampingFeedback, previous));
}

}  // namespace

FeedbackDelayCore::Taps FeedbackDelayCore::run(const CoefficientBlock& b, DelayMemory& memory,
                                               const FeedbackCoreIndex& k, int32_t lin, int32_t rin,
                                               int16_t leftModulationLine, int16_t rightModulationLine) {
    const int32_t yL = writeLine(b, memory, k.left, lin, leftFeedback_, rightFeedback_, leftIntegrator_);
    const int32_t yR = writeLine(b, memory, k.right, rin, rightFeedback_, leftFeedback_, rightIntegrator_);
    // The taps follow both writes; a modulation line's write comes between them.
    leftDamped_ = damp(b, k.left, delayRead(memory, delayOffset(b, k.left.tap)), leftDamped_);
    if (leftModulationLine >= 0) delayWrite(memory, delayOffset(b, leftModulationLine), leftDamped_);
    rightDamped_ = damp(b, k.right, delayRead(memory, delayOffset(b, k.right.tap)), rightDamped_);
    if (rightModulationLine >= 0) delayWrite(memory, delayOffset(b, rightModulationLine), rightDamped_);
    leftIntegrator_ = blockerState(b, k.left, yL, leftIntegrator_);
    rightIntegrator_ = blockerState(b, k.right, yR, rightIntegrator_);
    leftFeedback_ = sat(q7(b, k.left.feedbackGain, leftDamped_));
    rightFeedback_ = sat(q7(b, k.right.feedbackGain, rightDamped_));
    return {leftDamped_, rightDamped_};
}

bool FeedbackDelayCore::isSilent() const {
    return (leftIntegrator_ | rightIntegrator_ | leftDamped_ | leftFeedback_ | rightDamped_ | rightFeedback_) == 0;
}

}  // namespace gs88
