#pragma once
// native_engine::channel_event: what each receiving part does with a channel message (its receive switches, note
// and velocity limits, the drum notes' receive switch), and the bank-select LSB check of control change 32.

#include <cstdint>

namespace smu2000 {

// Whether a value lies inside a limit pair; a wrapped pair (low above high) rejects only what lies between them.
bool within_limits(int32_t low, int32_t high, int32_t value);

}  // namespace smu2000
