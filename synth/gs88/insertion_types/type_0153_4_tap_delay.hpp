#pragma once
// 4 Tap Delay (type 01 53): one mono line with four taps at their own levels, spread over the sides by fixed
// rows of gains; the first tap is damped and fed back.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types::type_0153_4_Tap_Delay {

extern const InsertionTypeDescriptor descriptor;

}  // namespace gs88::insertion_types::type_0153_4_Tap_Delay
