#pragma once
// Auto Pan (type 01 26): Tremolo's twin with the right channel's modulation inverted: the sound moves between the
// channels.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types::type_0126_Auto_Pan {

extern const InsertionTypeDescriptor descriptor;

}  // namespace gs88::insertion_types::type_0126_Auto_Pan
