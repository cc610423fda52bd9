#pragma once
// A guitar drive into a stereo chorus or flanger on one modulated line: OD -> Chorus (02 00), OD -> Flanger (02 01),
// DS -> Chorus (02 03) and DS -> Flanger (02 04) share one program and differ in their descriptors' data.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types {

namespace type_0200_OD_Chorus {
extern const InsertionTypeDescriptor descriptor;
}
namespace type_0201_OD_Flanger {
extern const InsertionTypeDescriptor descriptor;
}
namespace type_0203_DS_Chorus {
extern const InsertionTypeDescriptor descriptor;
}
namespace type_0204_DS_Flanger {
extern const InsertionTypeDescriptor descriptor;
}

}  // namespace gs88::insertion_types
