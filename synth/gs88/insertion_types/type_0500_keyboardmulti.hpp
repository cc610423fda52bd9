#pragma once
// KeyboardMulti (type 05 00): a ring modulator on each input, an equaliser on each channel, a pitch shifter on
// their sum, a four-stage phaser and a delay with filtered feedback.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types::type_0500_KeyboardMulti {

extern const InsertionTypeDescriptor descriptor;

}  // namespace gs88::insertion_types::type_0500_KeyboardMulti
