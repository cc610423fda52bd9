#pragma once
// GTR Multi 3 (type 04 02): one mono chain of a pedal wah, the guitar drive with a shelving tone stage and its
// amplifier simulation, a flanger or chorus and a delay without feedback; the left output at once, the right one
// a call later.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types::type_0402_GTR_Multi_3 {

extern const InsertionTypeDescriptor descriptor;

}  // namespace gs88::insertion_types::type_0402_GTR_Multi_3
