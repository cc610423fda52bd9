#pragma once
// 3D Manual (type 01 71): the input glided to a set azimuth around the listener.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types::type_0171_3D_Manual {

extern const InsertionTypeDescriptor descriptor;

}  // namespace gs88::insertion_types::type_0171_3D_Manual
