#pragma once
// Stereo Delay (type 01 50): a delay line per channel whose damped taps feed back into their own line, the
// other line or both, by the routing.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types::type_0150_Stereo_Delay {

extern const InsertionTypeDescriptor descriptor;

}  // namespace gs88::insertion_types::type_0150_Stereo_Delay
