#pragma once
// CleanGtMulti2 (type 04 04): one mono chain of an auto wah (envelope, LFO or both), the peaking equaliser, a
// flanger or chorus and a delay with filtered feedback.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types::type_0404_CleanGtMulti2 {

extern const InsertionTypeDescriptor descriptor;

}  // namespace gs88::insertion_types::type_0404_CleanGtMulti2
