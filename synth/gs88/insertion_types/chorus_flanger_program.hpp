#pragma once
// What the two chorus-and-flanger types share beside their signal graphs: the chorus and flanger taps' entries,
// the delay offsets of their two lines, and a program base that holds the common registers, turns both LFOs and
// handles silence and reset. Each type's sample forms its own graph from these registers.

#include <array>
#include <cstdint>
#include <span>

#include "synth/gs88/insertion_types/chorus_flanger_sweep.hpp"
#include "synth/gs88/insertion_types/chorus_pair.hpp"
#include "synth/gs88/insertion_types/insertion_program.hpp"
#include "synth/gs88/insertion_types/standard_entries.hpp"

// A modulated tap whose second tap follows the first at the same offset.
#define GS88_CHORUS_FLANGER_TAP_ENTRIES(tap, offset, offsetLow, gain, gainLow)                                    \
    ::gs88::descriptor::coef(tap ".offset", offset), ::gs88::descriptor::coef(tap ".offsetLow", offsetLow),       \
        ::gs88::descriptor::coef(tap ".gain", gain), ::gs88::descriptor::coef(tap ".gainLow", gainLow),           \
        ::gs88::descriptor::coef(tap ".offset2", offset), ::gs88::descriptor::coef(tap ".offset2Low", offsetLow), \
        ::gs88::descriptor::coef(tap ".gain2", 32)

// The chorus line: the input gain, its DC blocker and write, the chorus LFO and its first voice's tap.
#define GS88_CHORUS_FLANGER_CHORUS_ENTRIES                                                              \
    ::gs88::descriptor::coef("gain_1.gain", 127), GS88_DC_BLOCKER_ENTRIES("dcBlocker_1"),               \
        ::gs88::descriptor::coef("delayWrite_1.gain", 32), ::gs88::descriptor::coef("lfo_1.unity", 32), \
        ::gs88::descriptor::coef("lfo_1.rate", 1), ::gs88::descriptor::coef("lfo_1.rateLow", 214),      \
        ::gs88::descriptor::coef("lfo_1.gain", -128), GS88_CHORUS_FLANGER_TAP_ENTRIES("interpTap_1", 0, 76, 6, 52)

// The chorus's second voice: its shifted triangle and its tap.
#define GS88_CHORUS_FLANGER_SECOND_CHORUS_VOICE_ENTRIES                                        \
    ::gs88::descriptor::coef("lfo_1.gain2", 32), ::gs88::descriptor::coef("lfo_1.offset", 64), \
        ::gs88::descriptor::coef("lfo_1.gain3", -128), GS88_CHORUS_FLANGER_TAP_ENTRIES("interpTap_2", 0, 76, 6, 52)

// The flanger line: its DC blocker and write, the flanger LFO and its first voice's tap.
#define GS88_CHORUS_FLANGER_FLANGER_ENTRIES                                                           \
    GS88_DC_BLOCKER_ENTRIES("dcBlocker_2"), ::gs88::descriptor::coef("delayWrite_2.gain", 32),        \
        ::gs88::descriptor::coef("lfo_2.unity", 32), ::gs88::descriptor::coef("lfo_2.rate", 2),       \
        ::gs88::descriptor::coef("lfo_2.rateLow", 116), ::gs88::descriptor::coef("lfo_2.gain", -128), \
        ::gs88::descriptor::coef("lfo_2.gain2", 32), GS88_CHORUS_FLANGER_TAP_ENTRIES("interpTap_3", 64, 51, 0, 222)

namespace gs88 {

namespace descriptor {

// The chorus reads the line at 0, the flanger the line at 16384 (its taps' offsets carry the 16384).
inline constexpr std::array<DelayOffsetEntry, 10> kChorusFlangerDelayOffsets = {{{"delayWrite_1.writePosition", 0},
                                                                                 {"interpTap_1.secondTapBase", 1},
                                                                                 {"interpTap_1.secondTapBase2", 0},
                                                                                 {"interpTap_2.secondTapBase", 1},
                                                                                 {"interpTap_2.secondTapBase2", 0},
                                                                                 {"delayWrite_2.writePosition", 16384},
                                                                                 {"interpTap_3.secondTapBase", 1},
                                                                                 {"interpTap_3.secondTapBase2", 0},
                                                                                 {"interpTap_4.secondTapBase", 1},
                                                                                 {"interpTap_4.secondTapBase2", 0}}};

}  // namespace descriptor

// The chorus taps 1 and 2 and the flanger taps 3 and 4.
constexpr std::array<InterpTapIndex, 4> chorusFlangerTaps(std::span<const CoefficientEntry> t) {
    const auto& offsets = descriptor::kChorusFlangerDelayOffsets;
    return {interpTapIndex(t, offsets, "interpTap_1"), interpTapIndex(t, offsets, "interpTap_2"),
            interpTapIndex(t, offsets, "interpTap_3"), interpTapIndex(t, offsets, "interpTap_4")};
}

struct ChorusFlangerIndex {
    WrapperIndex wrapper;
    int16_t chorusUnity, chorusRate, chorusRateLow;     // lfo_1
    int16_t flangerUnity, flangerRate, flangerRateLow;  // lfo_2
};

constexpr ChorusFlangerIndex chorusFlangerIndex(std::span<const CoefficientEntry> t) {
    return {wrapperIndex(t),
            coefficientIndex(t, "lfo_1", "unity"),
            coefficientIndex(t, "lfo_1", "rate"),
            coefficientIndex(t, "lfo_1", "rateLow"),
            coefficientIndex(t, "lfo_2", "unity"),
            coefficientIndex(t, "lfo_2", "rate"),
            coefficientIndex(t, "lfo_2", "rateLow")};
}

// Derived, the type's own final class, runs its runs directly: it has the sample in either context.
template <const ChorusFlangerIndex& K, class Derived>
class ChorusFlangerProgram : public DirectRunProgram<Derived> {
public:
    bool isIdle(const DelayMemory& memory, uint64_t packedInput) const override {
        const int32_t any = leftIn_ | chorusIntegrator_ | flangerIntegrator_ | feedback_ | leftShelf_.x1 |
                            leftShelf_.u1 | leftShelf_.y1 | rightShelf_.x1 | rightShelf_.u1 | rightShelf_.y1;
        return packedInput == 0 && any == 0 && memory.nonZeroCount == 0;
    }

    void processSilence(int32_t out[2], const CoefficientBlock& b, DelayMemory&) override {
        advanceBoth(b);
        writeIdleOutputs(out, b, K.wrapper);
    }

    // Clears the signal registers; both LFOs keep turning.
    void reset() override {
        leftIn_ = chorusIntegrator_ = flangerIntegrator_ = feedback_ = 0;
        leftShelf_ = ShelfPairState{};
        rightShelf_ = ShelfPairState{};
    }

protected:
    void advanceBoth(const CoefficientBlock& b) {
        chorus_ = advanceSweep(b, K.chorusUnity, K.chorusRate, K.chorusRateLow, chorus_);
        flanger_ = advanceSweep(b, K.flangerUnity, K.flangerRate, K.flangerRateLow, flanger_);
    }

    int32_t chorus_ = 0;   // the free-running phases of lfo_1
    int32_t flanger_ = 0;  // and lfo_2
    int32_t leftIn_ = 0;
    int32_t chorusIntegrator_ = 0;   // dcBlocker_1's s
    int32_t flangerIntegrator_ = 0;  // dcBlocker_2's s
    int32_t feedback_ = 0;           // what the flanger line takes back, one sample late
    ShelfPairState leftShelf_;
    ShelfPairState rightShelf_;  // y1 is the right output of the next call
};

}  // namespace gs88
