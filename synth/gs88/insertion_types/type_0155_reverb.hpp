#pragma once
// Reverb (type 01 55): a mono pre-delay, a diffuser of three allpasses and a delay, and two uncoupled damped
// loops, tapped four times per side; six delay layouts.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types::type_0155_Reverb {

extern const InsertionTypeDescriptor descriptor;

}  // namespace gs88::insertion_types::type_0155_Reverb
