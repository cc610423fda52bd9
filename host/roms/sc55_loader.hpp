#pragma once
// The SC-55's build on the sound-module thread: from the five ROM images of the "sc55" folder the first time,
// from the native data it then keeps every later time, with the chosen SoundFont's waves when there is one.

#include <cstdint>
#include <string>

namespace mac {

// Builds or rebuilds the SC-55; false with the reason in error (empty when the load was abandoned). The caller
// holds the module mutex.
bool load_sc55(std::string& error);

// The SoundFont reader: exactly length bytes at offset of the open file in user, and false at once when the
// load is cancelled (the thread stops or the selection moves).
bool soundfont_read_at(void* user, uint64_t offset, void* buffer, uint64_t length);

}  // namespace mac
