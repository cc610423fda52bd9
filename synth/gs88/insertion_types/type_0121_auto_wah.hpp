#pragma once
// Auto Wah (type 01 21): a mono resonant state-variable filter whose frequency follows an envelope follower on
// the input plus a triangle LFO.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types::type_0121_Auto_Wah {

extern const InsertionTypeDescriptor descriptor;

}  // namespace gs88::insertion_types::type_0121_Auto_Wah
