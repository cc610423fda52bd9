#pragma once
// Stereo Chorus (type 01 42): StereoFlanger's twin, swept by the triangle itself and without feedback.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types::type_0142_Stereo_Chorus {

extern const InsertionTypeDescriptor descriptor;

}  // namespace gs88::insertion_types::type_0142_Stereo_Chorus
