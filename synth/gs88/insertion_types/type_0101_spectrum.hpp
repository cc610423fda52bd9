#pragma once
// Spectrum (type 01 01): mono eight-band graphic equaliser with fixed band frequencies.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types::type_0101_Spectrum {

extern const InsertionTypeDescriptor descriptor;

}  // namespace gs88::insertion_types::type_0101_Spectrum
