#pragma once
// Enhancer (type 01 02): a stereo exciter that high-passes each channel, drives it into saturation and mixes
// the harmonics back over the dry signal.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types::type_0102_Enhancer {

extern const InsertionTypeDescriptor descriptor;

}  // namespace gs88::insertion_types::type_0102_Enhancer
