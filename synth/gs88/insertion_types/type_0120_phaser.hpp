#pragma once
// Phaser (type 01 20): four modulated second-order all-pass stages per channel with feedback from the last
// stage, swept by one common triangle LFO.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types::type_0120_Phaser {

extern const InsertionTypeDescriptor descriptor;

}  // namespace gs88::insertion_types::type_0120_Phaser
