#pragma once
// Cho / Flanger (type 11 02): a two-voice chorus on the left input beside a two-voice flanger with feedback on the
// right input, each on its own line of the delay memory and swept by its own LFO, both mixed into each output.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types::type_1102_Cho_Flanger {

extern const InsertionTypeDescriptor descriptor;

}  // namespace gs88::insertion_types::type_1102_Cho_Flanger
