#pragma once
// The CM-64's build on the sound-module thread: every file of the "cm64" folder offered to the module's ROM set,
// the chosen PCM card read, and the module created from both.

#include <string>

namespace mac {

// Builds the CM-64 (or the CM-32L or MT-32 its ROMs give); false with the reason in error (empty when the load
// was abandoned). The caller holds the module mutex.
bool load_cm64(std::string& error);

}  // namespace mac
