/*
 * Equalises two channels independently, each through an input gain, a low and high shelf pair, two
 * peaking mid bands and an output gain. equalise() holds the whole chain and works on one
 * ChannelState per channel, while the index structs tell it which coefficients to read. The second
 * half of the code is the step program, which turns parameter changes into coefficient ramps for
 * both channels at once. Its groups call one another by number, so their order is part of the
 * data. The descriptor at the end ties the tables and the program together.
 */
#include "synth/gs88/insertion_types/type_0100_stereo_eq.hpp"

#include "synth/gs88/insertion_types/descriptor_builders.hpp"
#include "synth/gs88/insertion_types/insertion_blocks.hpp"

namespace gs88::insertion_types::type_0100_Stereo_EQ {
namespace {

using namespace gs88::descriptor;

// The coefficients of one channel's equaliser, named by instance.
#define GS88_STEREO_EQ_CHANNEL(shelf, band1, mix1, band2, mix2)                                                     \
    coef(shelf ".b0", 32), coef(shelf ".b0Low", -110), coef(shelf ".b1", -120), coef(shelf ".b1Low", 41),           \
        coef(shelf ".a1", 122), coef(shelf ".a1Low", 32), coef(shelf ".b02", 20), coef(shelf ".b02Low", 9),         \
        coef(shelf ".b12", 48), coef(shelf ".b12Low", 5), coef(shelf ".a12", -1), coef(shelf ".a12Low", -39),       \
        coef(band1 ".gain", 38, 1), coef(band1 ".gain2", 38, 1), coef(band1 ".k", -30), coef(band1 ".unity", 32),   \
        coef(band1 ".gain3", -97), coef(band1 ".gain4", -97), coef(band1 ".gain5", 32), coef(band1 ".unity2", 32),  \
        coef(band1 ".k2", 40), coef(mix1 ".gain", 32), coef(mix1 ".gain2", 122), coef(band2 ".gain", 33, 1),        \
        coef(band2 ".gain2", 33, 1), coef(band2 ".k", -16), coef(band2 ".unity", 32), coef(band2 ".gain3", -53, 1), \
        coef(band2 ".gain4", -53, 1), coef(band2 ".gain5", 32), coef(band2 ".unity2", 32), coef(band2 ".k2", 25),   \
        coef(mix2 ".gain", 32), coef(mix2 ".gain2", -121)

// Both channels expand from the same macro, so they start with identical values. gain_1 and gain_2
// are the left input and output gains, gain_3 and gain_4 the right ones. Inputs use q7, where 127
// is just below unity, and outputs q5, where 32 is unity.
constexpr auto kCoefficients = withWrapper(
    std::array{coef("gain_1.gain", 127), GS88_STEREO_EQ_CHANNEL("shelfPair_1", "svf2_1", "mix_1", "svf2_2", "mix_2"),
               coef("gain_2.gain", 32), coef("gain_3.gain", 127),
               GS88_STEREO_EQ_CHANNEL("shelfPair_2", "svf2_3", "mix_3", "svf2_4", "mix_4"), coef("gain_4.gain", 32)});

#undef GS88_STEREO_EQ_CHANNEL

constexpr WrapperIndex kWrapper = wrapperIndex(kCoefficients);

// Members follow the signal path. The two gains have different scales in equalise(), so their
// indices are not interchangeable.
struct ChannelIndex {
    int16_t inputGain;
    ShelfPairIndex shelf;
    PeakingBandIndex band1;
    PeakingBandIndex band2;
    int16_t outputGain;
};

// Each peaking band needs two instance names, the filter and the mixer that adds it back to the
// signal. All arguments are plain strings, so a wrong order is not caught by their types.
constexpr ChannelIndex channelIndex(const char* input, const char* shelf, const char* band1, const char* mix1,
                                    const char* band2, const char* mix2, const char* output) {
    return {coefficientIndex(kCoefficients, input, "gain"), shelfPairIndex(kCoefficients, shelf),
            peakingBandIndex(kCoefficients, band1, mix1), peakingBandIndex(kCoefficients, band2, mix2),
            coefficientIndex(kCoefficients, output, "gain")};
}

// Filters and mixers are numbered through both channels: 1 and 2 belong to the left, 3 and 4 to
// the right.
constexpr ChannelIndex kLeft = channelIndex("gain_1", "shelfPair_1", "svf2_1", "mix_1", "svf2_2", "mix_2", "gain_2");
constexpr ChannelIndex kRight = channelIndex("gain_3", "shelfPair_2", "svf2_3", "mix_3", "svf2_4", "mix_4", "gain_4");

// Everything one channel remembers between samples, apart from the one-sample delay that Program
// keeps.
struct ChannelState {
    ShelfPairState shelf;
    PeakingBandState band1;
    int32_t band1Out = 0;  // also the second band's previous input
    PeakingBandState band2;

    // A new state member has to be added to this OR, or the program could go idle while that
    // member still holds signal.
    bool isSilent() const {
        return (shelf.x1 | shelf.u1 | shelf.y1 | band1.s1 | band1.s2 | band1Out | band2.s1 | band2.s2) == 0;
    }
};

// Runs one sample through the chain and advances the state, so it must be called once per sample
// and channel.
Signal24 equalise(const CoefficientBlock& b, const ChannelIndex& k, ChannelState& s, int32_t x) {
    const Signal24 a = sat(q7(b, k.inputGain, x));
    // Saved before shelfPair() overwrites y1. The old shelf output is the first band's previous
    // input, which peakingBand() takes along with the current one.
    const int32_t shelfPrev = s.shelf.y1;
    const Signal24 e = shelfPair(b, k.shelf, s.shelf, a);
    const Signal24 m1 = peakingBand<K2Scale::Flagged>(b, k.band1, s.band1, e, shelfPrev);
    // The same pattern for the second band: keep the old output of the first band, then store the
    // new one.
    const int32_t m1Prev = s.band1Out;
    s.band1Out = m1;
    const Signal24 m2 = peakingBand<K2Scale::Flagged>(b, k.band2, s.band2, m1, m1Prev);
    // The P4 steps take this gain to 0 and back to 32 around a change of the high shelf.
    return sat(q5(b, k.outputGain, m2));
}

class Program final : public DirectRunProgram<Program> {
public:
    static std::unique_ptr<InsertionProgram> create() { return std::make_unique<Program>(); }

    void process(int32_t out[2], const CoefficientBlock& b, DelayMemory&, uint64_t packedInput) override {
        const Signal24 r = wrapperInput(b, kWrapper.right, rightInput(packedInput));
        const Signal24 nextLeft = wrapperInput(b, kWrapper.left, leftInput(packedInput));
        // The left channel equalises the input of the previous call, while the right one below
        // equalises the current input and holds back its result. Both are therefore one sample
        // late.
        out[0] = wrapperOutput(b, kWrapper.left, equalise(b, kLeft, left_, leftIn_));
        const Signal24 nextRight = equalise(b, kRight, right_, r);
        out[1] = wrapperOutput(b, kWrapper.right, rightOut_);
        leftIn_ = nextLeft;
        rightOut_ = nextRight;
    }

    bool isIdle(const DelayMemory&, uint64_t packedInput) const override {
        // Checks the two delay registers as well as the filters, so the last sample and the filter
        // tails are played out first.
        return packedInput == 0 && leftIn_ == 0 && rightOut_ == 0 && left_.isSilent() && right_.isSilent();
    }

    void processSilence(int32_t out[2], const CoefficientBlock& b, DelayMemory&) override {
        writeIdleOutputs(out, b, kWrapper);
    }

    // Assigning a fresh object clears the delays and all filter states at once, including members
    // added later.
    void reset() override { *this = Program{}; }

private:
    int32_t leftIn_ = 0;
    int32_t rightOut_ = 0;
    ChannelState left_;
    ChannelState right_;
};

// Step program. Registers: r23..r25 and r31..r33 index the first mid band's records in the combined
// coefficient table, r26..r28 and r34..r36 the second's.
constexpr auto shelfLowGroup(uint16_t b0Table, uint16_t b1Table, uint16_t a1Table) {
    // Left and right read the same table for each coefficient, so the channels stay matched. Each
    // coefficient is a 16-bit value and needs both its high and its low index.
    return group(ramp16FromTable(kLeft.shelf.b0.high, kLeft.shelf.b0.low, b0Table),
                 ramp16FromTable(kRight.shelf.b0.high, kRight.shelf.b0.low, b0Table),
                 ramp16FromTable(kLeft.shelf.b1.high, kLeft.shelf.b1.low, b1Table),
                 ramp16FromTable(kRight.shelf.b1.high, kRight.shelf.b1.low, b1Table),
                 ramp16FromTable(kLeft.shelf.a1.high, kLeft.shelf.a1.low, a1Table),
                 ramp16FromTable(kRight.shelf.a1.high, kRight.shelf.a1.low, a1Table));
}

// The counterpart for the high shelf, which uses the members ending in 2 of the same shelf pairs.
constexpr auto shelfHighGroup(uint16_t b02Table, uint16_t b12Table, uint16_t a12Table) {
    return group(ramp16FromTable(kLeft.shelf.b02.high, kLeft.shelf.b02.low, b02Table),
                 ramp16FromTable(kRight.shelf.b02.high, kRight.shelf.b02.low, b02Table),
                 ramp16FromTable(kLeft.shelf.b12.high, kLeft.shelf.b12.low, b12Table),
                 ramp16FromTable(kRight.shelf.b12.high, kRight.shelf.b12.low, b12Table),
                 ramp16FromTable(kLeft.shelf.a12.high, kLeft.shelf.a12.low, a12Table),
                 ramp16FromTable(kRight.shelf.a12.high, kRight.shelf.a12.low, a12Table));
}

// Selecting a mid band's frequency: mute the band, load k2 from the frequency's record, then its shape.
struct MidBandRegisters {
    // Register numbers of the step program. tuningBase and shapeBase may name the same register,
    // because the tuning is loaded before the shape group runs.
    int16_t frequency, q, gain, tuningBase, tuningIndex, shapeBase, shapeIndex;
    // Parameter numbers, then the first entry of the band in kOperands, then the number of the
    // band's shape group in kSteps.
    int frequencyParameter, qParameter, gainParameter, operandStart, shapeGroup;
};

constexpr auto midFrequencyGroup(const PeakingBandIndex& l, const PeakingBandIndex& r, const MidBandRegisters& g) {
    // Nothing here brings mixGain2 back up; the shape group called last does that. k2 has to be
    // loaded before that call, which reuses the base register. The frequency register is an eighth
    // of the parameter, so P5 at 72 gives 9, and it is doubled to index the tuning values that
    // start at base 0.
    return group(rampTo(l.mixGain2, 0), rampTo(r.mixGain2, 0), storeEighth(P(g.frequencyParameter), g.frequency),
                 storeDoubledByte(g.frequency, g.tuningIndex), storeConstant(g.tuningBase, 0),
                 rampFromCombined(l.k2, g.tuningBase, g.tuningIndex, 0, 1, 7),
                 rampFromCombined(r.k2, g.tuningBase, g.tuningIndex, 0, 1, 7), call(g.shapeGroup));
}

constexpr auto midShapeGroup(const PeakingBandIndex& l, const PeakingBandIndex& r, const MidBandRegisters& g) {
    const int16_t x = g.shapeBase;
    const int16_t y = g.shapeIndex;
    // Mutes the band, then works out which record to load: the frequency picks the base from
    // kOperands, and the gain step and Q together pick the place within it. The frequency is
    // computed again because the Q and gain groups come here directly. mixGain2 is loaded last, so
    // the band returns only after its filter coefficients have been requested.
    return group(rampTo(l.mixGain2, 0), rampTo(r.mixGain2, 0), storeEighth(P(g.frequencyParameter), g.frequency),
                 copyRegister(P(g.qParameter), g.q), storeGainStep(P(g.gainParameter), g.gain),
                 storeOperand(g.frequency, x, g.operandStart, 17), storeWeightedSum(g.gain, g.q, y),
                 rampFromCombined(l.gain, x, y, 0, 4, 7), rampFromCombined(r.gain, x, y, 0, 4, 7),
                 rampFromCombined(l.gain2, x, y, 0, 4, 7), rampFromCombined(r.gain2, x, y, 0, 4, 7),
                 rampFromCombined(l.gain3, x, y, 1, 4, 6), rampFromCombined(r.gain3, x, y, 1, 4, 6),
                 rampFromCombined(l.gain4, x, y, 1, 4, 6), rampFromCombined(r.gain4, x, y, 1, 4, 6),
                 rampFromCombined(l.k, x, y, 2, 4, 5), rampFromCombined(r.k, x, y, 2, 4, 5),
                 rampFromCombined(l.mixGain2, x, y, 3, 4, 4), rampFromCombined(r.mixGain2, x, y, 3, 4, 4));
}

// Registers 25 and 28 serve as both tuning and shape base. Operands start at 12, after the twelve
// shelf entries, and at 29, which is 12 + 17 frequency steps. For example, P5 at 72 gives step 9
// and entry 21, the base 5668.
constexpr MidBandRegisters kMid1 = {31, 32, 33, 25, 24, 25, 23, 5, 6, 7, 12, 10};
constexpr MidBandRegisters kMid2 = {34, 35, 36, 28, 27, 28, 26, 8, 9, 10, 29, 14};

// Groups are numbered by position, and kMid1, kMid2, kOperands, kParameters and the call() steps
// all rely on those numbers. The shelf entries of kOperands are group numbers too: 1 and 2 for the
// low shelf, 6 and 7 for the high one, with the empty G3 filling the remaining places. A new gain
// in P2 or P4 runs the table choice of P1 or P3 again, through loadAndCall().
constexpr auto kSteps =
    stepProgram(group(switchOver(P(1), P(2), 0, 6)),  // G0: P1 low shelf table set
                shelfLowGroup(198, 202, 194),         // G1
                shelfLowGroup(199, 203, 195),         // G2
                group(),                              // G3
                group(loadAndCall(P(2), 0)),          // G4: P2 low gain
                group(switchOver(P(3), P(4), 6, 6)),  // G5: P3 high shelf table set
                shelfHighGroup(200, 204, 196),        // G6
                shelfHighGroup(201, 205, 197),        // G7
                group(rampTo(kLeft.outputGain, 0), rampTo(kRight.outputGain, 0), loadAndCall(P(3), 5),
                      rampTo(kLeft.outputGain, 32), rampTo(kRight.outputGain, 32)),  // G8: P4 high gain
                midFrequencyGroup(kLeft.band1, kRight.band1, kMid1),                 // G9: P5 mid 1 frequency
                midShapeGroup(kLeft.band1, kRight.band1, kMid1),                     // G10
                group(call(10)),                                                     // G11: P6 mid 1 Q
                group(call(10)),                                                     // G12: P7 mid 1 gain
                midFrequencyGroup(kLeft.band2, kRight.band2, kMid2),                 // G13: P8 mid 2 frequency
                midShapeGroup(kLeft.band2, kRight.band2, kMid2),                     // G14
                group(call(14)),                                                     // G15: P9 mid 2 Q
                group(call(14)),                                                     // G16: P10 mid 2 gain
                group(rampFromTable(kWrapper.right.level, 217), rampFromTable(kWrapper.left.level, 217)));  // G17: P20

// Shelf table sets by P1 and P3, then per mid band the combined-table base of each frequency step.
constexpr std::array<int32_t, 46> kOperands = {1,    2,    3,    3,    3,     3,    6,    7,    3,    3,    3,    3,
                                               34,   660,  1286, 1912, 2538,  3164, 3790, 4416, 5042, 5668, 6294, 6920,
                                               7546, 8172, 8798, 9424, 43356, 34,   660,  1286, 1912, 2538, 3164, 3790,
                                               4416, 5042, 5668, 6294, 6920,  7546, 8172, 8798, 9424, 43356};

// The last argument of parameter() is the group to run. Groups 1, 2, 3, 6, 7, 10 and 14 are not
// named here, as they are reached only from other groups. Q has five settings, 0 to 4.
constexpr auto kParameters = parameters(
    std::array{NumberedParameter{1, parameter(0, 1, 1, 0)}, NumberedParameter{2, parameter(0, 127, 69, 4)},
               NumberedParameter{3, parameter(0, 1, 1, 5)}, NumberedParameter{4, parameter(0, 127, 52, 8)},
               NumberedParameter{5, parameter(0, 127, 72, 9)}, NumberedParameter{6, parameter(0, 4, 0, 11)},
               NumberedParameter{7, parameter(0, 127, 72, 12)}, NumberedParameter{8, parameter(0, 127, 56, 13)},
               NumberedParameter{9, parameter(0, 4, 0, 15)}, NumberedParameter{10, parameter(0, 127, 56, 16)},
               NumberedParameter{20, parameter(0, 127, 127, 17)}});

}  // namespace

// The extern declaration in the header gives this constant external linkage. kOperands must be
// passed along with the steps, since the shelf and mid band groups look up their targets in it.
constexpr InsertionTypeDescriptor descriptor = describe(0x01, 0x00, "Stereo-EQ", kCoefficients, {}, kParameters,
                                                        kSteps.steps, kSteps.groups, kOperands, -1, &Program::create);

}  // namespace gs88::insertion_types::type_0100_Stereo_EQ
