/*
 * Defines a stereo chorus as compile-time tables for a signal graph shared with the flanger, so
 * there is no sample loop here. Names looked up in the shared kNames become coefficient indices,
 * and the step groups use those to say which gains, taps and filters a parameter alters. The
 * descriptor ties the tables to the Program that the macro supplies.
 */
#include "synth/gs88/insertion_types/type_0142_stereo_chorus.hpp"

#include "synth/gs88/insertion_types/flanger_chorus.hpp"
#include "synth/gs88/insertion_types/shared_graph_type.hpp"

namespace gs88::insertion_types::type_0142_Stereo_Chorus {
namespace {

using namespace gs88::descriptor;
using namespace flanger_chorus;

GS88_SHARED_GRAPH_PROGRAM(FlangerChorusProgram);

constexpr auto kCoefficients = coefficientTable(kChorus);
constexpr TapStepIndex kTaps = tapStepIndex(kNames);
constexpr WrapperIndex kWrapper = wrapperIndex(kNames);
constexpr std::array kShelves = {shelfPairIndex(kNames, "shelfPair_1"), shelfPairIndex(kNames, "shelfPair_2")};

// A tap change: the wet path muted around it (the chorus leaves the mixes alone).
template <size_t N>
constexpr auto tapChange(const std::array<CoefficientStep, N>& change) {
    // A gain of 32 is 1.0 in Q5, so the wet path comes back at unity. The change has to stay
    // between the two ramps, or the jump of the read position would be heard.
    return join(wetGainSteps(kTaps, 0), change, wetGainSteps(kTaps, 32));
}

// A group's position is its number, and kParameters, kOperands, loadAndCall and the last argument
// of highGainSteps (13, the level group) all refer to it, so an inserted group means renumbering
// them. P2 has no steps of its own: G5 loads P1 and runs G0 again.
constexpr auto kSteps = stepProgram(
    filterSwitchSteps(kTaps, 0),                                                   // G0: P1 pre-filter
    filterOffSteps(),                                                              // G1
    filterTableSteps(208, 210, 206),                                               // G2: low-pass
    filterTableSteps(209, 211, 207),                                               // G3: high-pass
    group(),                                                                       // G4
    group(loadAndCall(P(1), 0)),                                                   // G5: P2 cutoff
    tapChange(preDelaySteps(kTaps)),                                               // G6: P3 pre-delay
    group(ramp16FromTable(pairIndex(kNames, "lfo_1", "rate"), 183)),               // G7: P4 rate
    tapChange(depthSteps(kTaps, false)),                                           // G8: P5 depth
    tapChange(group(ramp16FromTable(pairIndex(kNames, "lfo_1", "offset"), 213))),  // G9: P7 phase difference
    balanceSteps(kTaps),                                                           // G10: P16 balance
    lowGainSteps(kShelves),                                                        // G11: P17
    highGainSteps(kWrapper, kShelves, 13),                                         // G12: P18
    levelSteps(kWrapper));                                                         // G13: P20

// These are group numbers: 1, 2 and 3 are the off, low-pass and high-pass groups for the three
// values of P1, and 4 is the empty group.
constexpr std::array<int32_t, 6> kOperands = {1, 2, 3, 4, 4, 4};

// The last argument is the group to run, which is not the parameter number: P7 runs G9.
constexpr auto kParameters = parameters(
    std::array{NumberedParameter{1, parameter(0, 2, 0, 0)}, NumberedParameter{2, parameter(0, 127, 0, 5)},
               NumberedParameter{3, parameter(0, 127, 10, 6)}, NumberedParameter{4, parameter(0, 127, 8, 7)},
               NumberedParameter{5, parameter(0, 127, 111, 8)}, NumberedParameter{7, parameter(0, 127, 90, 9)},
               NumberedParameter{16, parameter(0, 127, 64, 10)}, NumberedParameter{17, parameter(0, 127, 64, 11)},
               NumberedParameter{18, parameter(0, 127, 64, 12)}, NumberedParameter{20, parameter(0, 127, 104, 13)}});

}  // namespace

constexpr InsertionTypeDescriptor descriptor =
    describe(0x01, 0x42, "Stereo Chorus", kCoefficients, kDelayOffsets, kParameters, kSteps.steps, kSteps.groups,
             kOperands, -1, &Program::create);

}  // namespace gs88::insertion_types::type_0142_Stereo_Chorus
