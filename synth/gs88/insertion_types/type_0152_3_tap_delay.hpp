#pragma once
// 3 Tap Delay (type 01 52): one mono line with a centre tap to both sides (also fed back, damped), a left tap
// and a right tap.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types::type_0152_3_Tap_Delay {

extern const InsertionTypeDescriptor descriptor;

}  // namespace gs88::insertion_types::type_0152_3_Tap_Delay
