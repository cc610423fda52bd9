#pragma once
// GTR Multi 1 (type 04 00): one mono chain of a compressor, the guitar drive with its amplifier simulation, a
// two-band shelving equaliser, a flanger or chorus and a feedback delay; the left output at once, the right one a
// call later.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types::type_0400_GTR_Multi_1 {

extern const InsertionTypeDescriptor descriptor;

}  // namespace gs88::insertion_types::type_0400_GTR_Multi_1
