#pragma once
// Limiter (type 01 31): a mono limiter with a 120-sample look-ahead: the compressor's gain-domain envelope with a
// three-segment gain curve between the envelope and the smoother.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types::type_0131_Limiter {

extern const InsertionTypeDescriptor descriptor;

}  // namespace gs88::insertion_types::type_0131_Limiter
