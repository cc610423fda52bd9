#pragma once
// Cho-> Flanger (type 02 0B): a two-voice chorus whose stereo result feeds a two-voice flanger with feedback, each
// on its own line of the delay memory and swept by its own LFO.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types::type_020b_Cho_Flanger {

extern const InsertionTypeDescriptor descriptor;

}  // namespace gs88::insertion_types::type_020b_Cho_Flanger
