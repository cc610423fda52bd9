/*
 * Sums both channels to mono, sends the sum through eight resonant bands in series and feeds the
 * result to both outputs. The index constants turn instance names into positions in kCoefficients,
 * which process reads and the parameter steps write. All history sits in Program's registers, so
 * calls to process must follow sample order. A parameter change runs the group named by its entry
 * in kParameters.
 */
#include "synth/gs88/insertion_types/type_0101_spectrum.hpp"

#include "synth/gs88/insertion_types/descriptor_builders.hpp"
#include "synth/gs88/insertion_types/insertion_blocks.hpp"

namespace gs88::insertion_types::type_0101_Spectrum {
namespace {

using namespace gs88::descriptor;

// One band: its resonator with the fixed tuning k2, and the mix that adds its wet level.
#define GS88_SPECTRUM_BAND(svf, mix, gain, flag, k, gain3, k2, wet)                                            \
    coef(svf ".gain", gain, flag), coef(svf ".gain2", gain, flag), coef(svf ".k", k), coef(svf ".unity", 32),  \
        coef(svf ".gain3", gain3), coef(svf ".gain4", gain3), coef(svf ".gain5", 32), coef(svf ".unity2", 32), \
        coef(svf ".k2", k2), coef(mix ".gain", 32), coef(mix ".gain2", wet)

// Start values, found by name. The band groups in kSteps later replace gain to gain4, k and the
// wet level; no step writes k2, so a band keeps its tuning from here. The two 64s in mix_1 are one
// half each at q7 scale.
constexpr auto kCoefficients = withWrapper(std::array{coef("mix_1.gain", 64), coef("mix_1.gain2", 64),
                                                      GS88_SPECTRUM_BAND("svf2_1", "mix_2", 39, 1, -6, -49, 6, -14),
                                                      GS88_SPECTRUM_BAND("svf2_2", "mix_3", 99, 0, -12, -31, 12, 4),
                                                      GS88_SPECTRUM_BAND("svf2_3", "mix_4", 97, 0, -23, -30, 25, 16),
                                                      GS88_SPECTRUM_BAND("svf2_4", "mix_5", 95, 0, -29, -30, 31, 39),
                                                      GS88_SPECTRUM_BAND("svf2_5", "mix_6", 92, 0, -45, -28, 49, 10),
                                                      GS88_SPECTRUM_BAND("svf2_6", "mix_7", 96, 0, -66, -30, 77, -4),
                                                      GS88_SPECTRUM_BAND("svf2_7", "mix_8", 121, 0, -75, -38, 97, -14),
                                                      GS88_SPECTRUM_BAND("svf2_8", "mix_9", 104, 0, -115, -32, 45, -17),
                                                      coef("gain_1.gain", 94), coef("gain_2.gain", 94)});

#undef GS88_SPECTRUM_BAND

constexpr WrapperIndex kWrapper = wrapperIndex(kCoefficients);
constexpr int16_t kMixLeft = coefficientIndex(kCoefficients, "mix_1", "gain");
constexpr int16_t kMixRight = coefficientIndex(kCoefficients, "mix_1", "gain2");
constexpr int16_t kGainLeft = coefficientIndex(kCoefficients, "gain_1", "gain");
constexpr int16_t kGainRight = coefficientIndex(kCoefficients, "gain_2", "gain");

constexpr std::array<PeakingBandIndex, 8> kBands = {
    peakingBandIndex(kCoefficients, "svf2_1", "mix_2"), peakingBandIndex(kCoefficients, "svf2_2", "mix_3"),
    peakingBandIndex(kCoefficients, "svf2_3", "mix_4"), peakingBandIndex(kCoefficients, "svf2_4", "mix_5"),
    peakingBandIndex(kCoefficients, "svf2_5", "mix_6"), peakingBandIndex(kCoefficients, "svf2_6", "mix_7"),
    peakingBandIndex(kCoefficients, "svf2_7", "mix_8"), peakingBandIndex(kCoefficients, "svf2_8", "mix_9")};

class Program final : public DirectRunProgram<Program> {
public:
    static std::unique_ptr<InsertionProgram> create() { return std::make_unique<Program>(); }

    void process(int32_t out[2], const CoefficientBlock& b, DelayMemory&, uint64_t packedInput) override {
        // The right input is used at once while the left waits one sample in leftIn_; at the
        // outputs the left is sent at once and the right waits in rightOut_. Each side thus
        // reaches its own output one sample late.
        const Signal24 r = wrapperInput(b, kWrapper.right, rightInput(packedInput));
        const Signal24 nextLeft = wrapperInput(b, kWrapper.left, leftInput(packedInput));
        const Signal24 x0 = sat(q7(b, kMixLeft, leftIn_) + q7(b, kMixRight, r));

        // Bands 1 to 7 use k2 at unit scale, band 8 at scale 4; each band's output is the next one's input.
        int32_t x = x0;
        int32_t xPrev = mono_;
        for (size_t n = 0; n < 7; ++n) {
            const Signal24 y = peakingBand<K2Scale::Unit>(b, kBands[n], bands_[n], x, xPrev);
            // Must be read before y overwrites it: the band's output from the last call is the
            // next band's previous input.
            xPrev = bandOut_[n];
            bandOut_[n] = y;
            x = y;
        }
        // A k2 of 45 at scale 4 equals 180 at unit scale, which would not fit a signed byte. The
        // scale is a template argument, so band 8 stands outside the loop, and its output needs no
        // slot in bandOut_ because no band follows.
        const Signal24 y8 = peakingBand<K2Scale::Four>(b, kBands[7], bands_[7], x, xPrev);
        mono_ = x0;

        out[0] = wrapperOutput(b, kWrapper.left, sat(q7(b, kGainLeft, y8)));
        out[1] = wrapperOutput(b, kWrapper.right, rightOut_);
        rightOut_ = sat(q7(b, kGainRight, y8));
        leftIn_ = nextLeft;
    }

    bool isIdle(const DelayMemory&, uint64_t packedInput) const override {
        // OR leaves zero only when every register is zero, whatever the signs. A new register has
        // to be added here, or the program could report idle with signal still inside.
        int32_t any = leftIn_ | rightOut_ | mono_;
        for (const auto& s : bands_) any |= s.s1 | s.s2;
        for (int32_t y : bandOut_) any |= y;
        return packedInput == 0 && any == 0;
    }

    void processSilence(int32_t out[2], const CoefficientBlock& b, DelayMemory&) override {
        writeIdleOutputs(out, b, kWrapper);
    }

    void reset() override { *this = Program{}; }

private:
    int32_t leftIn_ = 0;
    int32_t rightOut_ = 0;
    int32_t mono_ = 0;  // the mixed input, band 1's previous input
    std::array<PeakingBandState, 8> bands_{};
    std::array<int32_t, 7> bandOut_{};  // band n's output, band n + 1's previous input
};

// Band n (run by Pn): mute the band, pick the gain step of Pn and the Q of P9 inside the band's block of the
// combined coefficient table, load the resonator's shape and restore the wet level.
constexpr auto bandGroup(int n, int32_t base) {
    const PeakingBandIndex& k = kBands[static_cast<size_t>(n - 1)];
    // Register 25 holds the block's base and 23 the position inside it. gain and gain2 load the
    // same entry, as do gain3 and gain4. The wet level goes to 0 first and is loaded last, so the
    // resonator changes shape while its band adds nothing.
    return group(rampTo(k.mixGain2, 0), storeGainStep(P(n), 33), copyRegister(P(9), 32), storeWeightedSum(33, 32, 23),
                 storeConstant(25, base), rampFromCombined(k.gain, 25, 23, 0, 4, 7),
                 rampFromCombined(k.gain2, 25, 23, 0, 4, 7), rampFromCombined(k.gain3, 25, 23, 1, 4, 6),
                 rampFromCombined(k.gain4, 25, 23, 1, 4, 6), rampFromCombined(k.k, 25, 23, 2, 4, 5),
                 rampFromCombined(k.mixGain2, 25, 23, 3, 4, 4));
}

// A group's position is its number for call and kParameters, so inserting one shifts later
// references. G8 reruns all eight band groups because each one reads P9. The bases are unevenly
// spaced, 2538 - 660 = 1878 but 5042 - 4416 = 626, so they cannot be derived from n.
constexpr auto kSteps = stepProgram(
    bandGroup(1, 660), bandGroup(2, 2538), bandGroup(3, 4416), bandGroup(4, 5042),    // G0..G3: P1..P4
    bandGroup(5, 6294), bandGroup(6, 7546), bandGroup(7, 8172), bandGroup(8, 10050),  // G4..G7: P5..P8
    group(call(0), call(1), call(2), call(3), call(4), call(5), call(6), call(7)),    // G8: P9 Q of every band
    group(rampFromTable(kGainLeft, 188), rampFromTable(kGainRight, 189)),             // G9: P19 output gains
    group(rampFromTable(kWrapper.right.level, 217), rampFromTable(kWrapper.left.level, 217)));  // G10: P20

// An entry holds lowest, highest and default value, then the group to run: P9 goes from 0 to 4,
// starts at 2 and runs G8.
constexpr auto kParameters = parameters(
    std::array{NumberedParameter{1, parameter(0, 127, 60, 0)}, NumberedParameter{2, parameter(0, 127, 65, 1)},
               NumberedParameter{3, parameter(0, 127, 67, 2)}, NumberedParameter{4, parameter(0, 127, 70, 3)},
               NumberedParameter{5, parameter(0, 127, 66, 4)}, NumberedParameter{6, parameter(0, 127, 63, 5)},
               NumberedParameter{7, parameter(0, 127, 60, 6)}, NumberedParameter{8, parameter(0, 127, 59, 7)},
               NumberedParameter{9, parameter(0, 4, 2, 8)}, NumberedParameter{19, parameter(0, 127, 64, 9)},
               NumberedParameter{20, parameter(0, 127, 127, 10)}});

}  // namespace

constexpr InsertionTypeDescriptor descriptor = describe(0x01, 0x01, "Spectrum", kCoefficients, {}, kParameters,
                                                        kSteps.steps, kSteps.groups, {}, -1, &Program::create);

}  // namespace gs88::insertion_types::type_0101_Spectrum
