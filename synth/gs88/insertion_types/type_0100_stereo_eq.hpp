#pragma once
// Stereo-EQ (type 01 00): four-band equaliser per channel, a low and a high shelf and two peaking mid bands.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types::type_0100_Stereo_EQ {

extern const InsertionTypeDescriptor descriptor;

}  // namespace gs88::insertion_types::type_0100_Stereo_EQ
