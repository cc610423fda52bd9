#pragma once
// Lo-Fi 2 (type 01 73): per side a polynomial waveshaper and a filter, a slow amplitude modulation, and three
// free-running noise sources (a square wave, a wrapping recursion and a pulse mixture) added to the wet signal.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types::type_0173_Lo_Fi_2 {

extern const InsertionTypeDescriptor descriptor;

}  // namespace gs88::insertion_types::type_0173_Lo_Fi_2
