#pragma once
// The program code shared by the twins StereoFlanger (01 23) and Stereo Chorus (01 42): per channel a pre-filtered
// input with feedback written to the delay RAM and read back through an LFO-modulated interpolated tap, the right
// tap's modulation phase-shifted. The flanger sweeps with the squared triangle and feeds back; the chorus sweeps
// with the triangle itself and never feeds back.

#include <array>
#include <cstdint>
#include <memory>

#include "synth/gs88/insertion_types/descriptor_builders.hpp"
#include "synth/gs88/insertion_types/insertion_blocks.hpp"
#include "synth/gs88/insertion_types/insertion_program.hpp"
#include "synth/gs88/insertion_types/modulated_tap_steps.hpp"
#include "synth/gs88/insertion_types/standard_entries.hpp"

namespace gs88::insertion_types::flanger_chorus {

// The initial values in which the twins differ: the feedback gains and the LFO shape weights.
struct Character {
    int feedback;
    int triangleLeft, squaredLeft;
    int triangleRight, squaredRight;
};

inline constexpr Character kFlanger = {101, 0, 32, 0, 32};
inline constexpr Character kChorus = {0, 32, 0, 32, 0};

constexpr auto coefficientTable(const Character& c) {
    using descriptor::coef;
    return descriptor::withWrapper(std::array{coef("mix_1.gain", c.feedback),
                                              coef("mix_1.gain2", 127),
                                              GS88_DC_BLOCKER_ENTRIES("dcBlocker_1"),
                                              coef("mix_2.gain", c.feedback),
                                              coef("mix_2.gain2", 127),
                                              GS88_DC_BLOCKER_ENTRIES("dcBlocker_2"),
                                              coef("iir1_1.b0", 127),
                                              coef("iir1_1.b1", 0),
                                              coef("iir1_1.a1", 0),
                                              coef("delayWrite_1.gain", 127),
                                              coef("iir1_2.b0", 127),
                                              coef("iir1_2.b1", 0),
                                              coef("iir1_2.a1", 0),
                                              coef("delayWrite_2.gain", 127),
                                              coef("lfo_1.unity", 32),
                                              coef("lfo_1.rate", 2),
                                              coef("lfo_1.rateLow", 116),
                                              coef("lfo_1.gain", -128),
                                              coef("lfo_1.gain2", c.triangleLeft),
                                              coef("lfo_1.gain3", c.squaredLeft),
                                              coef("interpTap_1.offset", 0),
                                              coef("interpTap_1.offsetLow", 51),
                                              coef("interpTap_1.gain", 0),
                                              coef("interpTap_1.gainLow", -34),
                                              coef("interpTap_1.offset2", 0),
                                              coef("interpTap_1.offset2Low", 51),
                                              coef("interpTap_1.gain2", 32),
                                              coef("gain_1.gain", 32),
                                              coef("mix_3.gain", 127),
                                              coef("mix_3.gain2", 127),
                                              GS88_FLAT_SHELF_ENTRIES("shelfPair_1"),
                                              coef("lfo_1.gain4", 32),
                                              coef("lfo_1.offset", 64),
                                              coef("lfo_1.offsetLow", 0),
                                              coef("lfo_1.gain5", -128),
                                              coef("lfo_1.gain6", c.triangleRight),
                                              coef("lfo_1.gain7", c.squaredRight),
                                              coef("interpTap_2.offset", 64),
                                              coef("interpTap_2.offsetLow", 51),
                                              coef("interpTap_2.gain", 0),
                                              coef("interpTap_2.gainLow", -34),
                                              coef("interpTap_2.offset2", 64),
                                              coef("interpTap_2.offset2Low", 51),
                                              coef("interpTap_2.gain2", 32),
                                              coef("gain_2.gain", 32),
                                              coef("mix_4.gain", 127),
                                              coef("mix_4.gain2", 127),
                                              GS88_FLAT_SHELF_ENTRIES("shelfPair_2")});
}

// The names and their order are the same in both twins: the program computes its indices from this table.
inline constexpr auto kNames = coefficientTable({});

inline constexpr std::array<DelayOffsetEntry, 6> kDelayOffsets = {{{"delayWrite_1.writePosition", 0},
                                                                   {"delayWrite_2.writePosition", 16384},
                                                                   {"interpTap_1.secondTapBase", 1},
                                                                   {"interpTap_1.secondTapBase2", 0},
                                                                   {"interpTap_2.secondTapBase", 1},
                                                                   {"interpTap_2.secondTapBase2", 0}}};

// Every program of either twin computes with this code; each twin names its own final class.
class FlangerChorusProgram : public DirectRunProgram<FlangerChorusProgram> {
public:
    void process(int32_t out[2], const CoefficientBlock& block, DelayMemory& memory, uint64_t packedInput) override;
    // One sample in either context, defined with the graph, where the run loop is instantiated.
    template <class Context>
    void sample(int32_t out[2], const CoefficientBlock& block, DelayMemory& memory, uint64_t packedInput);
    bool isIdle(const DelayMemory& memory, uint64_t packedInput) const override;
    void processSilence(int32_t out[2], const CoefficientBlock& block, DelayMemory& memory) override;
    void reset() override;

    struct Line {
        int32_t dcOut = 0;  // d
        int32_t integrator = 0;
        int32_t filtered = 0;  // f, the pre-filter output
        int32_t wet = 0;       // w, also the feedback source
        ShelfPairState shelf;  // x1 is the dry/wet mix output

        bool isSilent() const { return (dcOut | integrator | filtered | wet | shelf.x1 | shelf.u1 | shelf.y1) == 0; }
    };

private:
    int32_t phase_ = 0;  // control register
    int32_t leftIn_ = 0;
    Line left_;
    Line right_;
};

}  // namespace gs88::insertion_types::flanger_chorus

namespace gs88 {

// The run loop is instantiated once, with the graph's code, so that every twin's run takes the sample inline.
extern template class DirectRunProgram<insertion_types::flanger_chorus::FlangerChorusProgram>;

}  // namespace gs88

namespace gs88::insertion_types::flanger_chorus {

// The twins' step pieces beyond the tap changes: the pre-filter and the write gains.
struct FilterStepIndex {
    std::array<int16_t, 6> filter;  // iir1_1.b0, iir1_2.b0, iir1_1.b1, iir1_2.b1, iir1_1.a1, iir1_2.a1
    int16_t leftWriteGain, rightWriteGain;
    int16_t leftFeedback, rightFeedback;
};

constexpr FilterStepIndex filterStepIndex() {
    auto at = [](const char* instance, const char* member) { return coefficientIndex(kNames, instance, member); };
    return {{at("iir1_1", "b0"), at("iir1_2", "b0"), at("iir1_1", "b1"), at("iir1_2", "b1"), at("iir1_1", "a1"),
             at("iir1_2", "a1")},
            at("delayWrite_1", "gain"),
            at("delayWrite_2", "gain"),
            at("mix_1", "gain"),
            at("mix_2", "gain")};
}

inline constexpr FilterStepIndex kFilterSteps = filterStepIndex();

// The pre-filter switch's groups: off (b0 127, b1 and a1 0), or from the low-pass or high-pass tables.
constexpr auto filterOffSteps() {
    const auto& f = kFilterSteps.filter;
    using descriptor::rampTo;
    return descriptor::group(rampTo(f[0], 127), rampTo(f[1], 127), rampTo(f[2], 0), rampTo(f[3], 0), rampTo(f[4], 0),
                             rampTo(f[5], 0));
}
constexpr auto filterTableSteps(uint16_t b0, uint16_t b1, uint16_t a1) {
    const auto& f = kFilterSteps.filter;
    using descriptor::rampFromTable;
    return descriptor::group(rampFromTable(f[0], b0), rampFromTable(f[1], b0), rampFromTable(f[2], b1),
                             rampFromTable(f[3], b1), rampFromTable(f[4], a1), rampFromTable(f[5], a1));
}

constexpr std::array<CoefficientStep, 2> writeGainSteps(int value) {
    return {descriptor::rampTo(kFilterSteps.leftWriteGain, value),
            descriptor::rampTo(kFilterSteps.rightWriteGain, value)};
}

// Reruns the selected pre-filter group: wet path and line inputs muted around it.
constexpr auto filterSwitchSteps(const descriptor::TapStepIndex& k, int firstOperand) {
    using namespace descriptor;
    return join(wetGainSteps(k, 0), writeGainSteps(0), group(switchOver(P(1), P(2), firstOperand, 6)),
                writeGainSteps(127), wetGainSteps(k, 32));
}

}  // namespace gs88::insertion_types::flanger_chorus
