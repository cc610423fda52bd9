#pragma once
// Space D (type 01 43): each channel on its own line, two taps swept by one LFO with a settable phase difference;
// each side's wet signal is the difference of the taps, opposite in polarity on the two sides.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types::type_0143_Space_D {

extern const InsertionTypeDescriptor descriptor;

}  // namespace gs88::insertion_types::type_0143_Space_D
