#pragma once
// OD / Rotary (type 11 04): a guitar drive on the left input beside a rotary speaker on the right input, both mixed
// into each output.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types::type_1104_OD_Rotary {

extern const InsertionTypeDescriptor descriptor;

}  // namespace gs88::insertion_types::type_1104_OD_Rotary
