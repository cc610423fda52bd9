#pragma once
// Gate Reverb (type 01 56): a pre-delay and four allpasses write one long line that 24 taps, twelve a side, read
// with a fixed gain pattern: a burst whose length the taps set and whose shape the pattern gives.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types::type_0156_Gate_Reverb {

extern const InsertionTypeDescriptor descriptor;

}  // namespace gs88::insertion_types::type_0156_Gate_Reverb
