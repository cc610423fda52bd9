#pragma once
// The SC-88Pro's build on the sound-module thread: the "sc88pro" folder's control ROM found by its name and its
// three wave ROMs by theirs, each read whole within its slot's size, and the module created from them.

#include <string>

namespace mac {

// Builds the SC-88Pro; false with the reason in error (empty when the load was abandoned). The caller holds the
// module mutex.
bool load_sc88pro(std::string& error);

}  // namespace mac
