/*
 * Runs a stereo chorus in which left and right are DC-blocked, written to separate delay lines and
 * read back through one swept tap each. The difference of the two taps is mixed with the dry
 * signal, in opposite polarity per side, and then goes through shelving filters and the output
 * level. Program carries the state from sample to sample, while the gains and tap positions come
 * from the CoefficientBlock, laid out by kCoefficients and kDelayOffsets. Parameter changes reach
 * the sound only through the step groups in kSteps, which ramp those coefficients. The sweep phase
 * outlives both silence and reset.
 */
#include "synth/gs88/insertion_types/type_0143_space_d.hpp"

#include "synth/gs88/insertion_types/standard_entries.hpp"
#include "synth/gs88/insertion_types/swept_taps.hpp"

namespace gs88::insertion_types::type_0143_Space_D {
namespace {

using namespace gs88::descriptor;

// Sixteen-bit values are split into a high byte and a Low byte: interpTap_1.offset is 0x0066, or
// 102, and interpTap_2.offset is 0x4076, or 16502, which is 118 past the right line's write at
// 16384. Gain bytes are signed, so 0x80 in a Q7 gain is -1.0 and 0x7F is 127/128, while 0x20 in a
// Q5 gain is exactly 1.0.
constexpr auto kCoefficients = withWrapper(std::array{coef("gain_1.gain", 0x7F),
                                                      coef("gain_2.gain", 0x7F),
                                                      coef("dcBlocker_1.gain", 0x20),
                                                      coef("dcBlocker_1.gain2", 0x7F),
                                                      coef("dcBlocker_1.gain2Low", 0xC0),
                                                      coef("dcBlocker_2.gain", 0x20),
                                                      coef("dcBlocker_2.gain2", 0x7F),
                                                      coef("delayWrite_2.writePositionLow", 0xC0),
                                                      coef("dcBlocker_1.k", 0xFF),
                                                      coef("dcBlocker_1.kLow", 0x80),
                                                      coef("dcBlocker_1.unity", 0x20),
                                                      coef("dcBlocker_2.k", 0xFF),
                                                      coef("dcBlocker_2.kLow", 0x80),
                                                      coef("dcBlocker_2.unity", 0x20),
                                                      coef("lfo_1.unity", 0x20),
                                                      coef("lfo_1.rate", 0x01),
                                                      coef("lfo_1.rateLow", 0xD6),
                                                      coef("lfo_1.gain", 0x80),
                                                      coef("interpTap_1.offset", 0x00),
                                                      coef("interpTap_1.offsetLow", 0x66),
                                                      coef("interpTap_1.gain", 0x01),
                                                      coef("interpTap_1.gainLow", 0x8D),
                                                      coef("interpTap_1.offset2", 0x00),
                                                      coef("interpTap_1.offset2Low", 0x66),
                                                      coef("interpTap_1.gain2", 0x20),
                                                      coef("lfo_1.gain2", 0x20),
                                                      coef("lfo_1.offset", 0x40),
                                                      coef("lfo_1.offsetLow", 0x00),
                                                      coef("lfo_1.gain3", 0x80),
                                                      coef("interpTap_2.offset", 0x40),
                                                      coef("interpTap_2.offsetLow", 0x76),
                                                      coef("interpTap_2.gain", 0x01),
                                                      coef("interpTap_2.gainLow", 0x8D),
                                                      coef("interpTap_2.offset2", 0x40),
                                                      coef("interpTap_2.offset2Low", 0x76),
                                                      coef("interpTap_2.gain2", 0x20),
                                                      coef("mix_1.gain", 0x20),
                                                      coef("mix_1.gain2", 0x80),
                                                      coef("gain_3.gain", 0x20),
                                                      coef("mix_2.gain", 0x7F),
                                                      coef("mix_2.gain2", 0x7F),
                                                      GS88_FLAT_SHELF_ENTRIES_FROM_B1("shelfPair_1"),
                                                      coef("mix_3.gain", 0x80),
                                                      coef("mix_3.gain2", 0x20),
                                                      coef("gain_4.gain", 0x20),
                                                      coef("mix_4.gain", 0x7F),
                                                      coef("mix_4.gain2", 0x7F),
                                                      GS88_FLAT_SHELF_ENTRIES_FROM_B1("shelfPair_2")});

// Both taps have the same bases, 1 and 0. What sends the second tap to the right line is the 16384
// contained in interpTap_2.offset, so moving the right line means changing that coefficient and
// the 16400 in G0 as well.
constexpr std::array<DelayOffsetEntry, 6> kDelayOffsets = {{{"delayWrite_1.writePosition", 0},
                                                            {"delayWrite_2.writePosition", 16384},
                                                            {"interpTap_1.secondTapBase", 1},
                                                            {"interpTap_1.secondTapBase2", 0},
                                                            {"interpTap_2.secondTapBase", 1},
                                                            {"interpTap_2.secondTapBase2", 0}}};

consteval int16_t at(const char* instance, const char* member) {
    return coefficientIndex(kCoefficients, instance, member);
}
consteval CoefficientPair pairAt(const char* instance, const char* member) {
    return pairIndex(kCoefficients, instance, member);
}
// Being consteval, these lookups are finished at compile time, and the sample loop works with
// plain indices.
consteval int16_t offsetAt(const char* instance, const char* member) {
    return delayOffsetIndex(kDelayOffsets, instance, member);
}

constexpr WrapperIndex kWrapper = wrapperIndex(kCoefficients);
// Only the left blocker gets an index. dcBlocker_2 has no gain2Low entry of its own, so sample()
// computes the right blocker step by step.
constexpr DcBlockerIndex kLeftDc = dcBlockerIndex(kCoefficients, "dcBlocker_1");
constexpr SweptTapsIndex kTaps = sweptTapsIndex(kCoefficients, kDelayOffsets);
constexpr ShelfPairIndex kLeftShelf = shelfPairIndex(kCoefficients, "shelfPair_1");
constexpr ShelfPairIndex kRightShelf = shelfPairIndex(kCoefficients, "shelfPair_2");

// Both channels come out one sample late, but by different means: the left waits in leftIn_ before
// it is processed, the right waits in rightShelf_.y1 afterwards. The two delays have to match, or
// the stereo image would shift by a sample.
class Program final : public DirectRunProgram<Program> {
public:
    static std::unique_ptr<InsertionProgram> create() { return std::make_unique<Program>(); }

    void process(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory, uint64_t packedInput) override {
        sample<SingleSample>(out, b, memory, packedInput);
    }

    // Context is passed on to the delay writes; process() uses the same body with SingleSample.
    template <class Context>
    [[gnu::always_inline]] void sample(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory,
                                       uint64_t packedInput) {
        const Signal24 r = wrapperInput(b, kWrapper.right, rightInput(packedInput));
        // The new left input is kept aside until the end, because everything below still works on
        // the left sample of the previous call.
        const Signal24 nextLeft = wrapperInput(b, kWrapper.left, leftInput(packedInput));
        const Signal24 yL = dcBlocker(b, kLeftDc, leftIntegrator_, sat(q7(b, at("gain_1", "gain"), leftIn_)));
        delayWrite<Context>(memory, delayOffset(b, offsetAt("delayWrite_1", "writePosition")), yL);
        // The right DC blocker's input gain takes its low byte from the byte named after the right line's write.
        const int64_t b2 = q7(b, at("gain_2", "gain"), r);
        // The high byte counts in 1/128 and the low byte in 1/32768, hence the separate shift by
        // 15. The product stays in 64 bits and is clipped only once the integrator has been added.
        // This sum reads the integrator from the previous sample, so it must come before the
        // update below.
        const Signal24 yR = sat(q7(b, at("dcBlocker_2", "gain2"), b2) +
                                ((b.coefficients[at("delayWrite_2", "writePositionLow")] * b2) >> 15) +
                                q5(b, at("dcBlocker_2", "gain"), rightIntegrator_));
        delayWrite<Context>(memory, delayOffset(b, offsetAt("delayWrite_2", "writePosition")), yR);
        // The table's k of 0xFF80 is -128 in Q15, or -1/256. Each sample therefore moves the
        // integrator by 1/256 of the output against its sign, until a constant input is cancelled
        // and yR rests near zero.
        rightIntegrator_ =
            sat(w15(b, pairAt("dcBlocker_2", "k"), yR) + q5(b, at("dcBlocker_2", "unity"), rightIntegrator_));
        // The phase moves on before the taps are read, and the two lines have already taken this
        // sample.
        phase_ = advanceSweep(b, kTaps, phase_);
        const auto [y1, y2] = sweptTaps(b, memory, kTaps, phase_);
        // With the table's gains this is y1 - y2: 0x20 in Q5 is +1.0 and 0x80 in Q7 is -1.0.
        // gain_3 follows as a separate wet gain, so that a tap change can mute it without touching
        // the mix.
        const Signal24 wL =
            sat(q5(b, at("gain_3", "gain"), sat(q5(b, at("mix_1", "gain"), y1) + q7(b, at("mix_1", "gain2"), y2))));
        const Signal24 mL = sat(q7(b, at("mix_2", "gain"), leftIn_) + q7(b, at("mix_2", "gain2"), wL));
        out[0] = wrapperOutput(b, kWrapper.left, shelfPair(b, kLeftShelf, leftShelf_, mL));
        // The signs are swapped here, giving y2 - y1. If y1 is 1000 and y2 is 400, the left wet
        // signal is 600 and the right one -600.
        const Signal24 wR =
            sat(q5(b, at("gain_4", "gain"), sat(q7(b, at("mix_3", "gain"), y1) + q5(b, at("mix_3", "gain2"), y2))));
        // The right output must be taken before shelfPair overwrites y1; reversing these two
        // statements would remove the right channel's one-sample delay.
        out[1] = wrapperOutput(b, kWrapper.right, rightShelf_.y1);
        shelfPair(b, kRightShelf, rightShelf_, sat(q7(b, at("mix_4", "gain"), r) + q7(b, at("mix_4", "gain2"), wR)));
        leftIn_ = nextLeft;
    }

    bool isIdle(const DelayMemory& memory, uint64_t packedInput) const override {
        // The OR is zero only if every word is zero, whereas a sum could cancel out.
        // rightShelf_.y1 has to be included because it is a sample still to be sent out. The phase
        // is left out, as the sweep goes on during silence and would hold off the idle state.
        const int32_t any = leftIn_ | leftIntegrator_ | rightIntegrator_ | leftShelf_.x1 | leftShelf_.u1 |
                            leftShelf_.y1 | rightShelf_.x1 | rightShelf_.u1 | rightShelf_.y1;
        return packedInput == 0 && any == 0 && memory.nonZeroCount == 0;
    }

    // Keeps the sweep moving while no audio is computed, so that the chorus resumes at the phase
    // it would have reached anyway. The delay memory is not touched.
    void processSilence(int32_t out[2], const CoefficientBlock& b, DelayMemory&) override {
        phase_ = advanceSweep(b, kTaps, phase_);
        writeIdleOutputs(out, b, kWrapper);
    }

    // Clears the signal state by assigning a fresh Program and puts the phase back, so the sweep
    // does not jump. The delay memory is not a member and is left as it is.
    void reset() override {
        const int32_t p = phase_;
        *this = Program{};
        phase_ = p;
    }

private:
    int32_t phase_ = 0;  // the only control register
    int32_t leftIn_ = 0;
    int32_t leftIntegrator_ = 0;
    int32_t rightIntegrator_ = 0;
    ShelfPairState leftShelf_;
    ShelfPairState rightShelf_;  // y1 is the right output of the next sample
};

constexpr std::array kShelves = {kLeftShelf, kRightShelf};

// The wet gains muted around a tap change and restored.
template <size_t N>
constexpr auto muted(const std::array<CoefficientStep, N>& change) {
    // Both wet gains go to 0 before the change and back to 32, which is 1.0 in Q5. The dry path
    // keeps sounding throughout.
    return join(gainPairSteps(kCoefficients, "gain_3", "gain_4", 0), change,
                gainPairSteps(kCoefficients, "gain_3", "gain_4", 32));
}

// In G0 offset and offset2 take the same table value, so they stay equal. A value of 102 gives 102
// on the left and 16502 on the right, which is 118 behind the right write. G2 shifts its table
// value right by 6, so 25408 would give 397, the 0x018D that the table starts with. G1 needs no
// muting because a new rate changes how fast the phase moves, not where it stands. The 7 in G6 is
// the number of the level group.
constexpr auto kSteps = stepProgram(
    // The right tap reads the right line, written at 16384, 16 samples later than the left tap reads its own.
    muted(std::array{ramp16FromTable(pairAt("interpTap_1", "offset"), 212),
                     ramp16FromTable(pairAt("interpTap_1", "offset2"), 212),
                     plus(ramp16FromTable(pairAt("interpTap_2", "offset"), 212), 16400),
                     plus(ramp16FromTable(pairAt("interpTap_2", "offset2"), 212), 16400)}),  // G0: P1 delay
    lfoRateSteps(kCoefficients, "lfo_1"),                                                    // G1: P2 rate
    muted(std::array{shiftedRight(ramp16FromTable(pairAt("interpTap_1", "gain"), 180), 6),
                     shiftedRight(ramp16FromTable(pairAt("interpTap_2", "gain"), 180), 6)}),  // G2: P3 depth
    muted(std::array{ramp16FromTable(pairAt("lfo_1", "offset"), 213)}),                       // G3: P4 phase
    balanceSteps(kCoefficients, "mix_2", "mix_4"),                                            // G4: P16 balance
    lowGainSteps(kShelves, {199, 203, 195}),                                                  // G5: P17
    highGainSteps(kWrapper, kShelves, 7),                                                     // G6: P18
    levelSteps(kWrapper));                                                                    // G7: P20

// The last argument must match the order of the groups in kSteps; P16, for instance, runs G4.
constexpr auto kParameters = parameters(
    std::array{NumberedParameter{1, parameter(0, 127, 32, 0)}, NumberedParameter{2, parameter(0, 127, 8, 1)},
               NumberedParameter{3, parameter(0, 127, 127, 2)}, NumberedParameter{4, parameter(0, 127, 90, 3)},
               NumberedParameter{16, parameter(0, 127, 64, 4)}, NumberedParameter{17, parameter(0, 127, 64, 5)},
               NumberedParameter{18, parameter(0, 127, 64, 6)}, NumberedParameter{20, parameter(0, 127, 96, 7)}});

}  // namespace

constexpr InsertionTypeDescriptor descriptor =
    describe(0x01, 0x43, "Space D", kCoefficients, kDelayOffsets, kParameters, kSteps.steps, kSteps.groups, {}, -1,
             &Program::create);

}  // namespace gs88::insertion_types::type_0143_Space_D
