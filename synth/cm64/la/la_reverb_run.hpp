#pragma once
// Runs the selected reverb setting's block program over one block of up to 32 samples.

#include <cstdint>

#include "synth/cm64/la/la_reverb.hpp"

// `frames` holds `count` frames of four values; values 0 and 1 are the two reverb inputs. Both outputs are
// written; `silent` tells the caller afterwards whether they are worth mixing.
void la_reverb_run(LaReverb& reverb, const int16_t (*frames)[4], float* out_1, float* out_2, uint32_t count);

void la_reverb_run_group_two_stage(LaReverb& reverb, const LaReverbGroup& group, uint32_t count);
