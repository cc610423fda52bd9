#pragma once
// Rotary (type 01 22): a rotating-speaker cabinet. A crossover splits the input into a horn and a rotor path in
// the delay RAM; Doppler-modulated and fixed taps read them back, the horn taps amplitude-modulated, and each
// rotor's speed glides towards its slow or fast target.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types::type_0122_Rotary {

extern const InsertionTypeDescriptor descriptor;

}  // namespace gs88::insertion_types::type_0122_Rotary
