#pragma once
// EH -> Delay (type 02 08): each channel through its own enhancer, then a delay with feedback.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types::type_0208_EH_Delay {

extern const InsertionTypeDescriptor descriptor;

}  // namespace gs88::insertion_types::type_0208_EH_Delay
