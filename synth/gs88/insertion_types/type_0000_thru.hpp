#pragma once
// Thru (type 00 00): both channels pass unchanged, one sample late. The unit's type at start and its fallback.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types::type_0000_Thru {

extern const InsertionTypeDescriptor descriptor;

}  // namespace gs88::insertion_types::type_0000_Thru
