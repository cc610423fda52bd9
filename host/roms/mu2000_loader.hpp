#pragma once
// The MU2000's build on the sound-module thread: every file of the "mu2000" folder read within the largest ROM's
// size and offered to the module, which files it by size and name, and the module created from them.

#include <string>

namespace mac {

// Builds the MU2000; false with the reason in error (empty when the load was abandoned). The caller holds the
// module mutex.
bool load_mu2000(std::string& error);

// The module's notice after a build (its program ROM's version not known), once, or null.
const char* mu2000_load_notice();

}  // namespace mac
