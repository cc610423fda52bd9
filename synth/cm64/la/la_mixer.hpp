#pragma once
// The generator's output stage: pairs 2 and 3 of both banks summed, pair 2 through the reverb, the master gain
// ramped towards its target, and 32 stereo float samples appended to the output rings.

#include "synth/cm64/la/la_synth.hpp"

void la_synth_mix_block(LaSynth& synth);
