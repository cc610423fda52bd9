#pragma once
// A two-voice chorus or flanger whose stereo result feeds a delay with feedback, on two lines of the delay memory:
// Cho -> Delay (02 09) and FL -> Delay (02 0A) share one program and differ in their descriptors' data.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types {

namespace type_0209_Cho_Delay {
extern const InsertionTypeDescriptor descriptor;
}
namespace type_020a_FL_Delay {
extern const InsertionTypeDescriptor descriptor;
}

}  // namespace gs88::insertion_types
