#pragma once
// A guitar drive into a delay with feedback: OD -> Delay (02 02) and DS -> Delay (02 05) share one program and
// differ in their drive's fixed coefficients.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types {

namespace type_0202_OD_Delay {
extern const InsertionTypeDescriptor descriptor;
}
namespace type_0205_DS_Delay {
extern const InsertionTypeDescriptor descriptor;
}

}  // namespace gs88::insertion_types
