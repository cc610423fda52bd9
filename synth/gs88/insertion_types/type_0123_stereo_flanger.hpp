#pragma once
// StereoFlanger (type 01 23): a flanger per channel with feedback, its delays swept by the squared triangle.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types::type_0123_StereoFlanger {

extern const InsertionTypeDescriptor descriptor;

}  // namespace gs88::insertion_types::type_0123_StereoFlanger
