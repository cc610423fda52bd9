/*
 * Carries a fixed-size copy of a set-up message through an exception and then into a static buffer
 * that outlives it.
 */
#include "synth/sc55/module/sc55_error.hpp"

#include <algorithm>
#include <cstring>

namespace {

std::array<char, kSc55ErrorMessageSize> keptMessage{};

}  // namespace

Sc55SetupError::Sc55SetupError(const char* message) {
    // message_ starts zeroed and its last byte is not written, so even a cut message stays
    // terminated.
    std::strncpy(message_.data(), message, kSc55ErrorMessageSize - 1);
}

void sc55_raise_error(const char* message) {
    throw Sc55SetupError(message);
}

const char* sc55_keep_error_message(const Sc55SetupError& failure) {
    keptMessage = {};
    const char* message = failure.what();
    std::copy_n(message, std::min(std::strlen(message), kSc55ErrorMessageSize - 1), keptMessage.data());
    return keptMessage.data();
}
