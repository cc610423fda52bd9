#pragma once
// A type's block as the insertion unit leaves it after loading, shared by the test kit and the benchmark.

#include "synth/gs88/insertion_types/coefficient_block.hpp"
#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"

namespace gs88::testkit {

// The descriptor's initial coefficients, shift flags and delay offsets, with the fades at their targets and the
// wrapper gains written: the block of a loaded type before any parameter step has run.
CoefficientBlock loadedBlock(const InsertionTypeDescriptor& type);

}  // namespace gs88::testkit
