#pragma once
// 3D Delay (type 01 57): a mono feedback line whose left and right taps are placed in space by the spatial stage
// and whose centre tap feeds back and reaches both outputs.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types::type_0157_3D_Delay {

extern const InsertionTypeDescriptor descriptor;

}  // namespace gs88::insertion_types::type_0157_3D_Delay
