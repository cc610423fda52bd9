/*
 * Configures the shared 3D position program for continuous movement, supplying coefficients,
 * parameters and step groups but no signal code of its own. A parameter change runs its group,
 * which writes the coefficients the program works from. Speed takes a detour: P2 is stored in a
 * scratch register, and P3 chooses the table that turns it into control_2.
 */
#include "synth/gs88/insertion_types/type_0170_3d_auto.hpp"

#include "synth/gs88/insertion_types/closing_steps.hpp"
#include "synth/gs88/insertion_types/position_3d.hpp"

namespace gs88::insertion_types::type_0170_3D_Auto {
namespace {

using namespace gs88::descriptor;

constexpr auto kCoefficients = position3dCoefficients(0xF5, 0x5A, 0x00, 0x00);

consteval int16_t at(const char* instance, const char* member) {
    return coefficientIndex(kCoefficients, instance, member);
}

constexpr int16_t kSpeed = 30;  // the scratch register holding P2 while the speed range picks the table

constexpr auto kSteps =
    stepProgram(std::array{setFromTable(at("offset_1", "offset"), 5)},                // G0: P1 azimuth offset
                std::array{copyRegister(V, kSpeed), switchOver(P(3), kSpeed, 0, 6)},  // G1: P2 speed
                std::array{ramp16FromTable(pairIndex(kCoefficients, "control_2", "value"), 2)},  // G2: range 0
                std::array{ramp16FromTable(pairIndex(kCoefficients, "control_2", "value"), 3)},  // G3: range 1
                std::array<CoefficientStep, 0>{},                                                // G4
                std::array{switchOver(P(3), kSpeed, 6, 6)},                                      // G5: P3 speed range
                std::array{rampFromTable(at("offset_5", "gain"), 105)},                          // G6: P4
                std::array{rampFromTable(at("control_3", "offset"), 4)},                         // G7: P15 output mode
                levelSteps(wrapperIndex(kCoefficients)),                                         // G8: P20
                std::array{rampTo(at("offset_6", "gain"), 128)});                                // G9: init

// Two lists of six, one per switchOver: a change of P2 starts at entry 0, a change of P3 at entry
// 6, and the value of P3 is added. With P3 at 1, changing P3 lands on entry 7, group 3, which
// applies table 3 to the stored speed. P3 stops at 1, so the remaining entries name the empty
// group 4.
constexpr std::array<int32_t, 12> kSpeedGroups = {2, 3, 4, 4, 4, 4, 2, 3, 4, 4, 4, 4};

constexpr auto kParameters = parameters(
    std::array{NumberedParameter{1, parameter(0, 127, 64, 0)}, NumberedParameter{2, parameter(0, 127, 25, 1)},
               NumberedParameter{3, parameter(0, 1, 1, 5)}, NumberedParameter{4, parameter(0, 1, 1, 6)},
               NumberedParameter{15, parameter(0, 1, 0, 7)}, NumberedParameter{20, parameter(0, 127, 127, 8)}});

}  // namespace

constexpr InsertionTypeDescriptor descriptor =
    describe(0x01, 0x70, "3D Auto", kCoefficients, {}, kParameters, kSteps.steps, kSteps.groups, kSpeedGroups, 9,
             &createPosition3dProgram);

}  // namespace gs88::insertion_types::type_0170_3D_Auto
