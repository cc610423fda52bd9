#pragma once
// 3D Auto (type 01 70): the input moved around the listener at a set speed.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types::type_0170_3D_Auto {

extern const InsertionTypeDescriptor descriptor;

}  // namespace gs88::insertion_types::type_0170_3D_Auto
