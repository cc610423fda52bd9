#pragma once
// One partial of a bank for one block: its prepared ramps become per-sample levels, its registers a parameter
// record, and the record goes to a PCM or a synth-wave renderer chosen by the partial's kind and the run length.

#include <cstdint>

#include "synth/cm64/la/la_synth.hpp"

// Renders partial p for n samples (1..32) into out[0..n-1].
void la_render_partial(const LaPartialBank& bank, int p, int n, int32_t* out);
