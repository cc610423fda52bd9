#pragma once
// 3D Chorus (type 01 44): a mono line with two swept taps, each placed in space by the spatial stage (ear
// filters, crossfeed and an optional crosstalk canceller for loudspeakers).

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types::type_0144_3D_Chorus {

extern const InsertionTypeDescriptor descriptor;

}  // namespace gs88::insertion_types::type_0144_3D_Chorus
