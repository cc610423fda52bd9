#pragma once
// A two-voice chorus or flanger on the left input beside a delay with feedback on the right input, both mixed into
// each output: Cho / Delay (11 00) and FL / Delay (11 01) share one program and differ in their descriptors' data.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types {

namespace type_1100_Cho_Delay {
extern const InsertionTypeDescriptor descriptor;
}
namespace type_1101_FL_Delay {
extern const InsertionTypeDescriptor descriptor;
}

}  // namespace gs88::insertion_types
