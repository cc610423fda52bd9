#pragma once
// Program and rhythm-set selection: the key table of a rhythm set.

#include "synth/sc55/sc55_controller.hpp"

void sc55_build_key_table(const Sc55RhythmSet& set, Sc55RhythmKeyTable& out);
