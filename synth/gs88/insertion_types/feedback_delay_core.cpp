/*
 * ORs the core's six registers, so silence needs each exactly zero.
 */
#include "synth/gs88/insertion_types/feedback_delay_core.hpp"

namespace gs88 {

bool FeedbackDelayCore::isSilent() const {
    return (leftIntegrator_ | rightIntegrator_ | leftDamped_ | leftFeedback_ | rightDamped_ | rightFeedback_) == 0;
}

}  // namespace gs88
