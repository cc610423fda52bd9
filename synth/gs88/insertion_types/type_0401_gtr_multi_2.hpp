#pragma once
// GTR Multi 2 (type 04 01): one mono chain of a compressor, the guitar drive with its amplifier simulation, the
// peaking equaliser and a flanger or chorus; the left output at once, the right one a call later.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types::type_0401_GTR_Multi_2 {

extern const InsertionTypeDescriptor descriptor;

}  // namespace gs88::insertion_types::type_0401_GTR_Multi_2
