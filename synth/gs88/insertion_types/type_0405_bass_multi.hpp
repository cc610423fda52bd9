#pragma once
// Bass Multi (type 04 05): one mono chain of a compressor, a bass drive with its tone filters and a bass amplifier
// simulation, the peaking equaliser and a flanger or chorus with feedback.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types::type_0405_Bass_Multi {

extern const InsertionTypeDescriptor descriptor;

}  // namespace gs88::insertion_types::type_0405_Bass_Multi
