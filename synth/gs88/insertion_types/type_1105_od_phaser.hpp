#pragma once
// OD / Phaser (type 11 05): a guitar drive on the left input beside a four-stage phaser on the right input, both
// mixed into each output.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types::type_1105_OD_Phaser {

extern const InsertionTypeDescriptor descriptor;

}  // namespace gs88::insertion_types::type_1105_OD_Phaser
