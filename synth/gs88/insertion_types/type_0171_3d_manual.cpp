/*
 * Configures the shared 3D position program to move to an azimuth set by hand and stay there, with
 * step groups for azimuth, output mode and level.
 */
#include "synth/gs88/insertion_types/type_0171_3d_manual.hpp"

#include "synth/gs88/insertion_types/closing_steps.hpp"
#include "synth/gs88/insertion_types/position_3d.hpp"

namespace gs88::insertion_types::type_0171_3D_Manual {
namespace {

using namespace gs88::descriptor;

// Steps towards the target and jumps onto it once near.
constexpr auto kCoefficients = position3dCoefficients(0x60, 0x00, 0x20, 0x20);

consteval int16_t at(const char* instance, const char* member) {
    return coefficientIndex(kCoefficients, instance, member);
}

// Group 0 sets the azimuth offset directly instead of ramping it, since the program itself glides
// towards the new target. Group numbers are positions in this list and must match kParameters.
constexpr auto kSteps = stepProgram(std::array{setFromTable(at("offset_1", "offset"), 5)},    // G0: P1 azimuth
                                    std::array{rampFromTable(at("control_3", "offset"), 4)},  // G1: P15
                                    levelSteps(wrapperIndex(kCoefficients)),                  // G2: P20
                                    std::array{rampTo(at("offset_6", "gain"), 128)});         // G3: init

constexpr auto kParameters =
    parameters(std::array{NumberedParameter{1, parameter(0, 127, 64, 0)}, NumberedParameter{15, parameter(0, 1, 0, 1)},
                          NumberedParameter{20, parameter(0, 127, 127, 2)}});

}  // namespace

// The 3 names the init group, which no parameter triggers; there are no switchOver steps, so the
// group list stays empty.
constexpr InsertionTypeDescriptor descriptor = describe(0x01, 0x71, "3D Manual", kCoefficients, {}, kParameters,
                                                        kSteps.steps, kSteps.groups, {}, 3, &createPosition3dProgram);

}  // namespace gs88::insertion_types::type_0171_3D_Manual
