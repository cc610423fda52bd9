/*
 * Builds the coefficient table, the step program and the parameter list at compile time, and
 * declares the class that computes with them. A parameter names a step group by number, the group
 * writes coefficients by index, and process() reads the same coefficients on each sample. These
 * indices are all looked up by name in kNames, so a twin's own table must keep the same names in
 * the same order. The class keeps two kinds of state: control registers that run on in silence,
 * and signal registers that decide whether the program is idle.
 */
#pragma once
// The program code shared by the twins Tremolo (01 25) and Auto Pan (01 26): an LFO with five selectable
// waveforms, smoothed by a one-pole filter, gives each channel a gain that multiplies it. Auto Pan inverts the
// right channel's modulation (one coefficient), so the sound moves between the channels.

#include <array>
#include <cstdint>
#include <memory>

#include "synth/gs88/insertion_types/closing_steps.hpp"
#include "synth/gs88/insertion_types/descriptor_builders.hpp"
#include "synth/gs88/insertion_types/insertion_blocks.hpp"
#include "synth/gs88/insertion_types/insertion_program.hpp"

namespace gs88::insertion_types::tremolo_auto_pan {

// rightModulation is lfo_1.gain13: 64 moves both gains together, -64 against each other.
constexpr auto coefficientTable(int rightModulation) {
    using descriptor::coef;
    // A member with a Low partner forms a 16-bit value, and a negative low byte stands for its
    // unsigned pattern: a1 of 126 and -64 is 126 * 256 + 192 = 32448. With b0 at 1 * 256 + 64 =
    // 320 the two add up to 32768, so the smoother passes a steady wave at unit gain. Of the five
    // waveform weights only gain7 starts above zero, which selects the square. Both shelf pairs
    // start neutral, with 32 in b0 and b02 and zero elsewhere.
    return descriptor::withWrapper(std::array{coef("gain_1.gain", 127),
                                              coef("gain_2.gain", 127),
                                              coef("dcBlocker_1.gain", 32),
                                              coef("dcBlocker_1.gain2", 127),
                                              coef("dcBlocker_1.gain2Low", -64),
                                              coef("dcBlocker_2.gain", 127),
                                              coef("dcBlocker_2.gainLow", -64),
                                              coef("dcBlocker_2.gain2", 32),
                                              coef("dcBlocker_1.k", -1),
                                              coef("dcBlocker_1.kLow", -128),
                                              coef("dcBlocker_1.unity", 32),
                                              coef("dcBlocker_2.k", -1),
                                              coef("dcBlocker_2.kLow", -128),
                                              coef("dcBlocker_2.unity", 32),
                                              coef("lfo_1.unity", 32),
                                              coef("lfo_1.rate", 12),
                                              coef("lfo_1.rateLow", 126),
                                              coef("lfo_1.offset", 64),
                                              coef("lfo_1.gain", 32),
                                              coef("lfo_1.gain2", -128),
                                              coef("lfo_1.gain3", 32),
                                              coef("lfo_1.offset2", -32),
                                              coef("lfo_1.gain4", -128),
                                              coef("lfo_1.gain5", 64),
                                              coef("lfo_1.value", -64),
                                              coef("lfo_1.value2", 64),
                                              coef("lfo_1.gain6", -128),
                                              coef("lfo_1.gain7", 32),
                                              coef("lfo_1.gain8", 0),
                                              coef("lfo_1.gain9", 0),
                                              coef("lfo_1.gain10", 0),
                                              coef("lfo_1.gain11", 0),
                                              coef("lfo_1.b0", 1),
                                              coef("lfo_1.b0Low", 64),
                                              coef("lfo_1.a1", 126),
                                              coef("lfo_1.a1Low", -64),
                                              coef("lfo_1.gain12", 64),
                                              coef("lfo_1.gain13", rightModulation),
                                              coef("lfo_1.offset3", 32),
                                              coef("lfo_1.offset4", 32),
                                              coef("lfo_1.offset5", 20),
                                              coef("lfo_1.gain14", 87),
                                              coef("lfo_1.offset6", 20),
                                              coef("lfo_1.gain15", 87),
                                              coef("vca_1.coefficient", 0),
                                              coef("mix_1.gain", 0),
                                              coef("mix_1.gain2", 127),
                                              coef("mix_2.gain", 0),
                                              coef("mix_2.gain2", 127),
                                              coef("shelfPair_1.b0", 32),
                                              coef("shelfPair_1.b0Low", 0),
                                              coef("shelfPair_1.b1", 0),
                                              coef("shelfPair_1.b1Low", 0),
                                              coef("shelfPair_1.a1", 0),
                                              coef("shelfPair_1.a1Low", 0),
                                              coef("shelfPair_1.b12", 0),
                                              coef("shelfPair_1.b12Low", 0),
                                              coef("shelfPair_1.b02", 32),
                                              coef("shelfPair_1.b02Low", 0),
                                              coef("shelfPair_1.a12", 0),
                                              coef("shelfPair_1.a12Low", 0),
                                              coef("shelfPair_2.b0", 32),
                                              coef("shelfPair_2.b0Low", 0),
                                              coef("shelfPair_2.b1", 0),
                                              coef("shelfPair_2.b1Low", 0),
                                              coef("shelfPair_2.a1", 0),
                                              coef("shelfPair_2.a1Low", 0),
                                              coef("shelfPair_2.b12", 0),
                                              coef("shelfPair_2.b12Low", 0),
                                              coef("shelfPair_2.b02", 32),
                                              coef("shelfPair_2.b02Low", 0),
                                              coef("shelfPair_2.a12", 0),
                                              coef("shelfPair_2.a12Low", 0)});
}

// The names and their order are the same in both twins: the program computes its indices from this table.
inline constexpr auto kNames = coefficientTable(0);

// Evaluated at compile time. The position of a group in the stepProgram() call is its number, and
// kParameters refers to groups by that number, so a group added in the middle shifts the ones
// after it.
constexpr auto stepTable() {
    using namespace descriptor;
    // Looks in lfo_1 only; the wrapper and the shelves get their indices from their own helpers
    // below.
    auto at = [](const char* member) { return coefficientIndex(kNames, "lfo_1", member); };
    const WrapperIndex wrapper = wrapperIndex(kNames);
    // Left shelf first, then right. The P17 and P18 steps receive both, so the two channels keep
    // the same tone.
    const std::array shelves = {shelfPairIndex(kNames, "shelfPair_1"), shelfPairIndex(kNames, "shelfPair_2")};
    // Each waveform weight has its own table, 219 to 223, so one parameter value sets the whole
    // blend. For the depth both channels share table 217 for the gain and 187 for the offset,
    // which keeps them equally deep. None of the lfo_1 steps writes gain13, so the sign that makes
    // a twin a tremolo or a pan stays as its coefficient table set it.
    return stepProgram(
        group(rampFromTable(at("gain10"), 219), rampFromTable(at("gain7"), 221), rampFromTable(at("gain11"), 220),
              rampFromTable(at("gain8"), 222), rampFromTable(at("gain9"), 223)),  // G0: P1 waveform
        group(ramp16FromTable(pairIndex(kNames, "lfo_1", "rate"), 183)),          // G1: P2 rate
        group(rampFromTable(at("gain14"), 217), rampFromTable(at("gain15"), 217), rampFromTable(at("offset5"), 187),
              rampFromTable(at("offset6"), 187)),  // G2: P3 depth
        lowGainSteps(shelves),                     // G3: P17
        highGainSteps(wrapper, shelves, 5),        // G4: P18
        levelSteps(wrapper));                      // G5: P20
}

// Being inline, this is one object shared by both twins, like the tables around it.
inline constexpr auto kSteps = stepTable();

// Six entries fill a list of 20 records, each placed by its parameter number; 4 to 16 and 19 have
// no entry here. The last argument of parameter() is the step group to run: P1 with its range of 0
// to 4 runs group 0, which blends the five waveforms, and P20 runs group 5.
inline constexpr std::array<InsertionParameterRecord, 20> kParameters =
    descriptor::parameters(std::array{descriptor::NumberedParameter{1, descriptor::parameter(0, 4, 1, 0)},
                                      descriptor::NumberedParameter{2, descriptor::parameter(0, 127, 60, 1)},
                                      descriptor::NumberedParameter{3, descriptor::parameter(0, 127, 96, 2)},
                                      descriptor::NumberedParameter{17, descriptor::parameter(0, 127, 64, 3)},
                                      descriptor::NumberedParameter{18, descriptor::parameter(0, 127, 64, 4)},
                                      descriptor::NumberedParameter{20, descriptor::parameter(0, 127, 127, 5)}});

// Every program of either twin computes with this code; each twin names its own final class.
class TremoloAutoPanProgram : public DirectRunProgram<TremoloAutoPanProgram> {
public:
    // Writes the left result from the input of the previous call and the right result computed in
    // the previous call, then stores this call's input for the next one.
    void process(int32_t out[2], const CoefficientBlock& block, DelayMemory& memory, uint64_t packedInput) override;
    // True only when the input and the signal registers are all zero. A running LFO does not
    // prevent it.
    bool isIdle(const DelayMemory& memory, uint64_t packedInput) const override;
    // Stands in for process() only while isIdle() holds, because it takes the signal registers as
    // zero without looking at them. It still advances the LFO, so the modulation is at the right
    // point when sound returns.
    void processSilence(int32_t out[2], const CoefficientBlock& block, DelayMemory& memory) override;
    // Clears the signal registers and leaves the control registers as they are.
    void reset() override;

private:
    // Linear 24-bit fractions, where 2^23 would be a gain of one. Both come from the same smoothed
    // wave, each through its own coefficients.
    struct Gains {
        int32_t left;
        int32_t right;
    };
    // Changes phase_ and smoothed_, so a second call within one sample would double the LFO speed.
    Gains modulate(const CoefficientBlock& b);
    // The left channel after its modulator, which the vca term reaches even without input.
    Signal24 leftOutput(const CoefficientBlock& b, int32_t d1, const Gains& g);

    // Control registers: the LFO, its smoothed waveform and the left post-modulator registers.
    int32_t phase_ = 0;
    // Starts at zero, the middle of the wave. With the table's values that is a gain of 0.5 *
    // 87/128 + 20/64, about 0.65, on both channels.
    int32_t smoothed_ = 0;
    // Counted as control state because the vca term can feed it without any input, so it takes no
    // part in isIdle() or reset().
    ShelfPairState leftShelf_;  // x1 is the left mix output
    // Signal registers.
    int32_t leftIn_ = 0;
    // Holds the DC estimate that dcBlocker() updates; process() reaches it only through that call.
    int32_t leftIntegrator_ = 0;
    // Same role for the right channel, but updated in process() itself, since dcBlocker_2 swaps
    // the roles of gain and gain2.
    int32_t rightIntegrator_ = 0;
    // Its y1 doubles as the one-sample delay of the right channel, so process() has to send it out
    // before it runs the shelf again.
    ShelfPairState rightShelf_;  // x1 is the right mix output, y1 the right output register
};

}  // namespace gs88::insertion_types::tremolo_auto_pan
