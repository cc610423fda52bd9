#pragma once
// OD1 / OD2 (type 11 03): two complete guitar drives side by side, one on each input, each switchable between the
// overdrive and distortion voicings, mixed into both outputs through a balance pair.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types::type_1103_OD1_OD2 {

extern const InsertionTypeDescriptor descriptor;

}  // namespace gs88::insertion_types::type_1103_OD1_OD2
