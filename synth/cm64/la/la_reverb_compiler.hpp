#pragma once
// Turns one setting's per-sample data flow into a block program: values written and read back within a block
// are forwarded, values are computed after what they depend on, one-sample feedback loops run sample by
// sample four at a time, and the block's memory writes land in the order the per-sample program makes them.

#include "synth/cm64/la/la_reverb.hpp"

// False when the setting holds a feedback loop of a form the block program cannot run.
bool la_reverb_compile(const LaReverb& reverb, const LaReverbSetting& setting, LaReverbProgram& program);
