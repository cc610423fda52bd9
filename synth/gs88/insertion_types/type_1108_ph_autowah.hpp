#pragma once
// PH / AutoWah (type 11 08): a four-stage phaser on the left input beside an auto wah on the right input, both
// mixed into each output.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types::type_1108_PH_AutoWah {

extern const InsertionTypeDescriptor descriptor;

}  // namespace gs88::insertion_types::type_1108_PH_AutoWah
