#pragma once
// Overdrive (type 01 10): a mono drive into an amplifier model, finished by the shelving equaliser.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types::type_0110_Overdrive {

extern const InsertionTypeDescriptor descriptor;

}  // namespace gs88::insertion_types::type_0110_Overdrive
