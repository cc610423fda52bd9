#pragma once
// 2PitchShifter (type 01 60): two pitch voices on one line, each with its own pitch, pre-delay and pan.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types::type_0160_2PitchShifter {

extern const InsertionTypeDescriptor descriptor;

}  // namespace gs88::insertion_types::type_0160_2PitchShifter
