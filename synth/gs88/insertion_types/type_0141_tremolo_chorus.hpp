#pragma once
// TremoloChorus (type 01 41): two chorus taps of a mono line, each written with its dry channel into a second
// line and read back through another modulated tap, then a stereo tremolo from a second LFO.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types::type_0141_TremoloChorus {

extern const InsertionTypeDescriptor descriptor;

}  // namespace gs88::insertion_types::type_0141_TremoloChorus
