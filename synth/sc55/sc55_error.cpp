/*
 * Throws setup failures as Sc55SetupError, which keeps a length-limited copy of the message.
 */
#include "synth/sc55/sc55_error.hpp"

#include <cstring>

Sc55SetupError::Sc55SetupError(const char* message) {
    std::strncpy(message_.data(), message, kSc55ErrorMessageSize - 1);
}

void sc55_raise_error(const char* message) {
    throw Sc55SetupError(message);
}
