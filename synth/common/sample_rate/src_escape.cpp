/*
 * Carries set-up errors as exceptions and counts the recovery points armed on each thread.
 */
#include "synth/common/sample_rate/src_escape.hpp"

namespace {

// A count rather than a flag: when a nested set-up ends, the outer one stays armed.
thread_local int armedRecoveryPoints = 0;

}  // namespace

SrcSetupError::SrcSetupError(const char* message) : text_{} {
    const char* text = message ? message : "";
    for (size_t i = 0; i + 1 < kSrcErrorTextBytes && text[i] != '\0'; ++i) text_[i] = text[i];
}

void src_raise_error(const char* message) {
    throw SrcSetupError(message);
}

bool src_recovery_armed() {
    return armedRecoveryPoints > 0;
}

SrcRecoveryPoint::SrcRecoveryPoint() {
    ++armedRecoveryPoints;
}

SrcRecoveryPoint::~SrcRecoveryPoint() {
    --armedRecoveryPoints;
}
