#pragma once
// Lo-Fi 1 (type 01 72): a look-ahead limiter, a pre-filter, a requantiser of floored gain stages with an offset,
// a sample-and-hold and a post-filter on a mono sum of the input.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types::type_0172_Lo_Fi_1 {

extern const InsertionTypeDescriptor descriptor;

}  // namespace gs88::insertion_types::type_0172_Lo_Fi_1
