#pragma once
// Compressor (type 01 30): a mono compressor with a 32-sample look-ahead. An envelope follower working in the
// gain domain drives a smoothed gain that acts on the delayed signal.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types::type_0130_Compressor {

extern const InsertionTypeDescriptor descriptor;

}  // namespace gs88::insertion_types::type_0130_Compressor
