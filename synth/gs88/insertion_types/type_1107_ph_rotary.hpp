#pragma once
// PH / Rotary (type 11 07): a four-stage phaser on the left input beside a rotary speaker on the right input, both
// mixed into each output.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types::type_1107_PH_Rotary {

extern const InsertionTypeDescriptor descriptor;

}  // namespace gs88::insertion_types::type_1107_PH_Rotary
