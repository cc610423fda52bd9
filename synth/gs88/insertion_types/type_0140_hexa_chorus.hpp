#pragma once
// Hexa Chorus (type 01 40): six LFO-modulated taps of one mono delay line, with spread delays, depths and phases,
// panned into a stereo pair.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types::type_0140_Hexa_Chorus {

extern const InsertionTypeDescriptor descriptor;

}  // namespace gs88::insertion_types::type_0140_Hexa_Chorus
