#pragma once
// Program 2 sends register 4's products (input channel 28, a sample late) into register 0, its scratch
// register, whence they reach latches 2 and 3. Nothing a sample sounds reads them (register 0 is rewritten
// before any read, and the latches feed only products whose coefficients the program holds at zero), so a fast
// run forms them once, for its last sample.

#include <cstdint>

#include "synth/cm64/pdsp/pdsp_unit.hpp"

// Sets register 0 and latches 2 and 3 as the last sample of a run leaves them, that sample having read `r4`
// from register 4 at steps 199 and 210.
void pdsp_close_register4_scratch(PdspUnit& unit, int32_t r4);
