#pragma once
// Tm Ctrl Delay (type 01 54): a mono feedback delay whose tap glides towards the set delay time, so a change of
// time bends the pitch of the echoes instead of jumping.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types::type_0154_Tm_Ctrl_Delay {

extern const InsertionTypeDescriptor descriptor;

}  // namespace gs88::insertion_types::type_0154_Tm_Ctrl_Delay
