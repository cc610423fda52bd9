#pragma once
// Humanizer (type 01 03): a mono vowel filter. An overdriven copy of the input feeds two banks of two formant
// filters; a gliding control value crossfades between the banks when the vowel changes.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types::type_0103_Humanizer {

extern const InsertionTypeDescriptor descriptor;

}  // namespace gs88::insertion_types::type_0103_Humanizer
