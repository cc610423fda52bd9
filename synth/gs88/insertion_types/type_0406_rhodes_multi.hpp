#pragma once
// Rhodes Multi (type 04 06): two enhancer paths, a shared phaser mixed back into each, a stereo chorus or flanger
// and a tremolo whose wave blends five shapes, with separate left and right amplitudes.

#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::insertion_types::type_0406_Rhodes_Multi {

extern const InsertionTypeDescriptor descriptor;

}  // namespace gs88::insertion_types::type_0406_Rhodes_Multi
