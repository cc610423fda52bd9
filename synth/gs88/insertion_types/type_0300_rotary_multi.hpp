#pragma once
// Rotary Multi (type 03 00, also selected as 02 0C): one mono chain of a switchable overdrive, the peaking
// equaliser and the rotary speaker, whose two rotary mixes are the outputs.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types::type_0300_Rotary_Multi {

extern const InsertionTypeDescriptor descriptor;

}  // namespace gs88::insertion_types::type_0300_Rotary_Multi
