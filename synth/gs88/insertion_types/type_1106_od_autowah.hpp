#pragma once
// OD / AutoWah (type 11 06): a guitar drive on the left input beside an auto wah on the right input, both mixed
// into each output.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types::type_1106_OD_AutoWah {

extern const InsertionTypeDescriptor descriptor;

}  // namespace gs88::insertion_types::type_1106_OD_AutoWah
