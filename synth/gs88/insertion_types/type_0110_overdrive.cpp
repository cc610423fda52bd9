/*
 * Builds the Overdrive descriptor at compile time: the character bytes fill the coefficient table,
 * and describe() joins it to the step and parameter tables, while DriveAmplifierProgram, shared
 * with Distortion, does the audio work.
 */
#include "synth/gs88/insertion_types/type_0110_overdrive.hpp"

#include "synth/gs88/insertion_types/drive_amplifier.hpp"
#include "synth/gs88/insertion_types/shared_graph_type.hpp"

namespace gs88::insertion_types::type_0110_Overdrive {
namespace {

namespace amp = drive_amplifier;

// Must come before the descriptor, which takes the address of the create function of Program.
GS88_SHARED_GRAPH_PROGRAM(amp::DriveAmplifierProgram);

// A gentle pre-filter and drive stages that keep their sign.
constexpr DriveCharacter kCharacter = {124, -124, 120, 123, -125, 125, 79,  24, 24, 64,
                                       64,  105,  -25, 48,  0,    0,   127, 0,  0};

constexpr auto kCoefficients = amp::coefficientTable(kCharacter);
constexpr auto kSteps = amp::stepTable(171);
constexpr auto kParameters = amp::parameterTable(48, 1, 64, 96);

}  // namespace

constexpr InsertionTypeDescriptor descriptor = descriptor::describe(
    0x01, 0x10, "Overdrive", kCoefficients, {}, kParameters, kSteps.steps, kSteps.groups, {}, -1, &Program::create);

}  // namespace gs88::insertion_types::type_0110_Overdrive
