#pragma once
// Fb P.Shifter (type 01 61): one pitch voice whose output is fed back into its own line.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types::type_0161_Fb_P_Shifter {

extern const InsertionTypeDescriptor descriptor;

}  // namespace gs88::insertion_types::type_0161_Fb_P_Shifter
