/*
 * Builds the Distortion descriptor at compile time around the same DriveAmplifierProgram as
 * Overdrive, so the two types differ only in their character bytes and in the arguments of the
 * step and parameter tables.
 */
#include "synth/gs88/insertion_types/type_0111_distortion.hpp"

#include "synth/gs88/insertion_types/drive_amplifier.hpp"
#include "synth/gs88/insertion_types/shared_graph_type.hpp"

namespace gs88::insertion_types::type_0111_Distortion {
namespace {

namespace amp = drive_amplifier;

GS88_SHARED_GRAPH_PROGRAM(amp::DriveAmplifierProgram);

// A brighter pre-filter, inverting last drive stages and a resonant tone filter.
constexpr DriveCharacter kCharacter = {120,  -122, 112, 0,  0,  127, 94,  17, 17, -128,
                                       -128, 123,  -60, 65, 74, -45, 110, 45, -56};

// The character becomes plain coefficient bytes here, so no Distortion-specific code runs per
// sample.
constexpr auto kCoefficients = amp::coefficientTable(kCharacter);
constexpr auto kSteps = amp::stepTable(57);
constexpr auto kParameters = amp::parameterTable(76, 3, 56, 84);

}  // namespace

constexpr InsertionTypeDescriptor descriptor = descriptor::describe(
    0x01, 0x11, "Distortion", kCoefficients, {}, kParameters, kSteps.steps, kSteps.groups, {}, -1, &Program::create);

}  // namespace gs88::insertion_types::type_0111_Distortion
