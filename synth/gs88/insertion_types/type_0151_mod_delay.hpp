#pragma once
// Mod Delay (type 01 51): the feedback lines of Stereo Delay, each damped tap copied into a short line that an
// LFO-swept tap reads, so only the output is modulated and the recirculating echoes keep their pitch.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types::type_0151_Mod_Delay {

extern const InsertionTypeDescriptor descriptor;

}  // namespace gs88::insertion_types::type_0151_Mod_Delay
