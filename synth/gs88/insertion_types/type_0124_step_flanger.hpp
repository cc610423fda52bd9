#pragma once
// Step Flanger (type 01 24): a stereo flanger whose delay moves in steps: a clock samples the LFO into a held
// value, and one-pole smoothers glide each channel's modulation towards it.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types::type_0124_Step_Flanger {

extern const InsertionTypeDescriptor descriptor;

}  // namespace gs88::insertion_types::type_0124_Step_Flanger
