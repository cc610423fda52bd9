#pragma once
// The left input enhanced, the right one only DC-blocked, into a stereo chorus or flanger on one modulated line:
// EH -> Chorus (02 06) and EH -> Flanger (02 07) share one program and differ in their descriptors' data.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types {

namespace type_0206_EH_Chorus {
extern const InsertionTypeDescriptor descriptor;
}
namespace type_0207_EH_Flanger {
extern const InsertionTypeDescriptor descriptor;
}

}  // namespace gs88::insertion_types
