#pragma once
// CleanGtMulti1 (type 04 03): one mono chain of a compressor, the peaking equaliser, a flanger or chorus and a delay
// with filtered feedback.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types::type_0403_CleanGtMulti1 {

extern const InsertionTypeDescriptor descriptor;

}  // namespace gs88::insertion_types::type_0403_CleanGtMulti1
