#pragma once
// The steady-clock microsecond at which a sound module last made an audible sound, 0 before it ever has. The
// sound-module thread writes it; the emulation thread reads it to keep the pace while a module plays.

#include <cstdint>

namespace mac {

uint64_t module_last_sound_time();
void set_module_last_sound_time(uint64_t us);

}  // namespace mac
