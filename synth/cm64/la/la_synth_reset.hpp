#pragma once
// The generator's reset: both banks back to rest, the second bank switched off through its own registers (the
// controller raises the partial count to use it), the reverb cleared and the schedule emptied.

#include "synth/cm64/la/la_synth.hpp"

void la_synth_reset(LaSynth& synth);
