/*
 * Configures the graph shared by the flanger and chorus types as a stereo flanger. The audio code
 * comes from FlangerChorusProgram; what is set here is the starting coefficients, the step groups
 * that parameter changes run, and the parameter ranges and defaults. Changes to the taps are made
 * with the wet path muted, after which the balance group restores the mix.
 */
#include "synth/gs88/insertion_types/type_0123_stereo_flanger.hpp"

#include "synth/gs88/insertion_types/flanger_chorus.hpp"
#include "synth/gs88/insertion_types/shared_graph_type.hpp"

namespace gs88::insertion_types::type_0123_StereoFlanger {
namespace {

using namespace gs88::descriptor;
using namespace flanger_chorus;

GS88_SHARED_GRAPH_PROGRAM(FlangerChorusProgram);

constexpr auto kCoefficients = coefficientTable(kFlanger);
constexpr TapStepIndex kTaps = tapStepIndex(kNames);
constexpr WrapperIndex kWrapper = wrapperIndex(kNames);
constexpr std::array kShelves = {shelfPairIndex(kNames, "shelfPair_1"), shelfPairIndex(kNames, "shelfPair_2")};

// A tap change: both mixes' wet inputs and the wet path muted, the change, the wet path back, the balance rerun.
template <size_t N>
constexpr auto tapChange(const std::array<CoefficientStep, N>& change) {
    // The change sits between muting and unmuting so that a jump in tap position is not heard. The
    // mutes overwrite the wet mix gains, and P16 holds the value to restore, so it is loaded again
    // and G5 is run.
    return join(wetMixMuteSteps(kTaps), wetGainSteps(kTaps, 0), change, wetGainSteps(kTaps, 32),
                group(loadAndCall(P(16), 5)));
}

// Positions are group numbers, and several are written out as arguments: 5 is the balance group, 7
// the filter switch and 15 the level group. P2 has no steps of its own in G6; it loads P1 and runs
// G7, because what a cutoff does depends on the filter chosen.
constexpr auto kSteps = stepProgram(
    join(wetMixMuteSteps(kTaps), wetGainSteps(kTaps, 0), group(switchOver(P(1), P(2), 0, 6)), writeGainSteps(127),
         wetGainSteps(kTaps, 32), group(loadAndCall(P(16), 5))),      // G0: P1 pre-filter
    filterOffSteps(),                                                 // G1
    filterTableSteps(208, 210, 206),                                  // G2: low-pass
    filterTableSteps(209, 211, 207),                                  // G3: high-pass
    group(),                                                          // G4
    balanceSteps(kTaps),                                              // G5: P16 balance
    group(loadAndCall(P(1), 7)),                                      // G6: P2 cutoff
    filterSwitchSteps(kTaps, 6),                                      // G7
    tapChange(preDelaySteps(kTaps)),                                  // G8: P3 pre-delay
    group(ramp16FromTable(pairIndex(kNames, "lfo_1", "rate"), 183)),  // G9: P4 rate
    tapChange(depthSteps(kTaps, false)),                              // G10: P5 depth
    group(rampFromTable(kFilterSteps.leftFeedback, 214), rampFromTable(kFilterSteps.rightFeedback, 214)),  // G11: P6
    tapChange(group(ramp16FromTable(pairIndex(kNames, "lfo_1", "offset"), 213))),  // G12: P7 phase difference
    lowGainSteps(kShelves),                                                        // G13: P17
    highGainSteps(kWrapper, kShelves, 15),                                         // G14: P18
    levelSteps(kWrapper));                                                         // G15: P20

// Group numbers in two equal halves of six. Values 0, 1 and 2 of P1 correspond to G1 (off), G2
// (low-pass) and G3 (high-pass); the remaining places hold G4, which is empty. The 6 passed to
// filterSwitchSteps is where the second half starts.
constexpr std::array<int32_t, 12> kOperands = {1, 2, 3, 4, 4, 4, 1, 2, 3, 4, 4, 4};

// P1 stops at 2 because there are three filter choices. The last argument of each entry is the
// group to run.
constexpr auto kParameters = parameters(
    std::array{NumberedParameter{1, parameter(0, 2, 0, 0)}, NumberedParameter{2, parameter(0, 127, 0, 6)},
               NumberedParameter{3, parameter(0, 127, 16, 8)}, NumberedParameter{4, parameter(0, 127, 11, 9)},
               NumberedParameter{5, parameter(0, 127, 24, 10)}, NumberedParameter{6, parameter(0, 127, 104, 11)},
               NumberedParameter{7, parameter(0, 127, 90, 12)}, NumberedParameter{16, parameter(0, 127, 64, 5)},
               NumberedParameter{17, parameter(0, 127, 64, 13)}, NumberedParameter{18, parameter(0, 127, 64, 14)},
               NumberedParameter{20, parameter(0, 127, 104, 15)}});

}  // namespace

constexpr InsertionTypeDescriptor descriptor =
    describe(0x01, 0x23, "StereoFlanger", kCoefficients, kDelayOffsets, kParameters, kSteps.steps, kSteps.groups,
             kOperands, -1, &Program::create);

}  // namespace gs88::insertion_types::type_0123_StereoFlanger
