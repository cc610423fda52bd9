/*
 * Builds the Auto Pan descriptor from the program, parameters and steps that tremolo_auto_pan
 * provides. The coefficient table is generated here by coefficientTable, with -64 as the argument
 * chosen for this type.
 */
#include "synth/gs88/insertion_types/type_0126_auto_pan.hpp"

#include "synth/gs88/insertion_types/shared_graph_type.hpp"
#include "synth/gs88/insertion_types/tremolo_auto_pan.hpp"

namespace gs88::insertion_types::type_0126_Auto_Pan {
namespace {

using namespace tremolo_auto_pan;

GS88_SHARED_GRAPH_PROGRAM(TremoloAutoPanProgram);

constexpr auto kCoefficients = coefficientTable(-64);

}  // namespace

constexpr InsertionTypeDescriptor descriptor = descriptor::describe(
    0x01, 0x26, "Auto Pan", kCoefficients, {}, kParameters, kSteps.steps, kSteps.groups, {}, -1, &Program::create);

}  // namespace gs88::insertion_types::type_0126_Auto_Pan
