#pragma once
// engine_core::time_step and engine_core::start_voices: what happens to voices with the passing of time, and the
// key-on that the note-on or the schedule issues.

#include <cstdint>

namespace smu2000 {

// An alternate-group cut frees its voice this many samples later.
inline constexpr uint64_t alternate_group_kill_delay = 1010;

}  // namespace smu2000
