#pragma once
// Tremolo (type 01 25): both channels' gains follow one LFO, so the level moves together.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types::type_0125_Tremolo {

extern const InsertionTypeDescriptor descriptor;

}  // namespace gs88::insertion_types::type_0125_Tremolo
