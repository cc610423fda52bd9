/*
 * Compresses a mono signal sample by sample and ties its tuning to numbered parameters. For each
 * sample, the front end forms the mono value d, which is written to the delay and also drives the
 * envelope and gain_. That gain then multiplies an older value from the delay, so it starts to
 * move before the sound that caused it arrives. Coefficients are found by name during compilation,
 * and the step groups ramp some of them from tables. Once isIdle holds, processSilence replaces
 * the audio path but keeps the gain control running.
 */
#include "synth/gs88/insertion_types/type_0130_compressor.hpp"

#include "synth/gs88/insertion_types/closing_steps.hpp"
#include "synth/gs88/insertion_types/look_ahead_dynamics.hpp"
#include "synth/gs88/insertion_types/standard_entries.hpp"

namespace gs88::insertion_types::type_0130_Compressor {
namespace {

using namespace gs88::descriptor;
using namespace look_ahead_dynamics;

// An entry whose name ends in Low is the low byte of the entry before it, and the two must stay
// together for pairAt. Low values are written signed, but follow reads offset3Low unsigned, so
// -112 counts as 144.
constexpr auto kCoefficients = withWrapper(std::array{coef("mix_1.gain", 64),
                                                      coef("mix_1.gain2", 64),
                                                      coef("gain_1.gain", 127),
                                                      GS88_DC_BLOCKER_ENTRIES("dcBlocker_1"),
                                                      coef("delayWrite_1.gain", 32),
                                                      coef("envelope_1.gain", 32),
                                                      coef("envelope_1.gain2", -128),
                                                      coef("envelope_1.gain3", 29),
                                                      coef("envelope_1.gain3Low", 120),
                                                      coef("envelope_1.gain4", 127),
                                                      coef("envelope_1.offset", -3),
                                                      coef("envelope_1.offsetLow", -7),
                                                      coef("envelope_1.offset2", 64),
                                                      coef("envelope_1.gain5", -128),
                                                      coef("envelope_1.gain6", -128),
                                                      coef("envelope_1.offset3", 4),
                                                      coef("envelope_1.offset3Low", -112),
                                                      coef("iir1_1.b0", 42),
                                                      coef("iir1_1.a1", 86),
                                                      coef("gain_2.gain", 29),
                                                      coef("gain_2.gainLow", 120),
                                                      coef("fir_1.gain", 64),
                                                      coef("fir_1.gain2", 64),
                                                      coef("gainChain_1.gain", 32),
                                                      coef("gainChain_1.gain2", 32),
                                                      coef("mix_2.gain", 0),
                                                      coef("mix_2.gain2", 127),
                                                      GS88_FLAT_SHELF_ENTRIES("shelfPair_1"),
                                                      coef("gainChain_2.gain", 94),
                                                      coef("gainChain_3.gain", 94),
                                                      coef("gainChain_2.gain2", 32),
                                                      coef("gainChain_3.gain2", 32)});

// The tap lies 32 positions from the write, and that distance is the look-ahead: raising it gives
// the gain more time but delays the output further.
constexpr std::array<DelayOffsetEntry, 2> kDelayOffsets = {
    {{"delayTap_1.tapPosition", 32}, {"delayWrite_1.writePosition", 0}}};

// consteval forces the name search into compilation, so the per-sample code works with constant
// indices. They are taken from the table after withWrapper, so moving an entry needs no change
// here.
consteval int16_t at(const char* instance, const char* member) {
    return coefficientIndex(kCoefficients, instance, member);
}
consteval CoefficientPair pairAt(const char* instance, const char* member) {
    return pairIndex(kCoefficients, instance, member);
}
consteval int16_t offsetAt(const char* instance, const char* member) {
    return delayOffsetIndex(kDelayOffsets, instance, member);
}

constexpr WrapperIndex kWrapper = wrapperIndex(kCoefficients);
constexpr FrontIndex kFront = frontIndex(kCoefficients);

class Program final : public DirectRunProgram<Program> {
public:
    static std::unique_ptr<InsertionProgram> create() { return std::make_unique<Program>(); }

    void process(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory, uint64_t packedInput) override {
        sample<SingleSample>(out, b, memory, packedInput);
    }

    // Context affects only delayWrite; the arithmetic is the same whichever context is used.
    template <class Context>
    [[gnu::always_inline]] void sample(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory,
                                       uint64_t packedInput) {
        const Signal24 r = wrapperInput(b, kWrapper.right, rightInput(packedInput));
        // Held in a local until the end of the sample: frontEnd and outputStage run while
        // channel_.leftIn still has the previous left input. Storing it earlier would remove that
        // one-sample offset from the right input.
        const Signal24 nextLeft = wrapperInput(b, kWrapper.left, leftInput(packedInput));
        const Signal24 d = frontEnd(b, kFront, channel_, r);
        // The tap is read before this sample's write.
        const Signal24 tapped = delayRead(memory, delayOffset(b, offsetAt("delayTap_1", "tapPosition")));
        delayWrite<Context>(memory, delayOffset(b, offsetAt("delayWrite_1", "writePosition")),
                            sat(q5(b, at("delayWrite_1", "gain"), d)));
        // Must come before the product below, so that gain_ already reflects the newest undelayed
        // input.
        follow(b, d);
        const Signal24 g = sat(w13(b, pairAt("gain_2", "gain"), sat(m22(gain_, tapped))));
        // With the table's equal weights of 64, the previous and current products add evenly, so a
        // component that flips sign every sample cancels. gained_ may be overwritten only after
        // this line.
        const Signal24 f = sat(q5(b, at("fir_1", "gain"), gained_) + q5(b, at("fir_1", "gain2"), g));
        const Signal24 h = sat(q5(b, at("gainChain_1", "gain2"), sat(q5(b, at("gainChain_1", "gain"), f))));
        gained_ = g;
        outputStage(out, b, kFront, kWrapper, channel_, d, h);
        channel_.leftIn = nextLeft;
    }

    // The audio state has to be zero, including the delay contents, because processSilence does
    // not run the delay or the two-tap filter. envelope_ and gain_ are not tested, since follow
    // goes on updating them during silence.
    bool isIdle(const DelayMemory& memory, uint64_t packedInput) const override {
        return packedInput == 0 && channel_.isSilent() && gained_ == 0 && memory.nonZeroCount == 0;
    }

    void processSilence(int32_t out[2], const CoefficientBlock& b, DelayMemory&) override {
        // Zero input lets the envelope and gain keep moving instead of freezing where the last
        // sound left them.
        follow(b, 0);
        writeIdleOutputs(out, b, kWrapper);
    }

    // Clears the audio state only; envelope_ and gain_ keep their values.
    void reset() override {
        channel_ = {};
        gained_ = 0;
    }

private:
    // The envelope and the smoothed gain, on the undelayed input d.
    void follow(const CoefficientBlock& b, int32_t d) {
        const int64_t v = detectorLevel(b, kFront, envelope_, d);
        // A level of zero or above takes the attack branch, a negative one the release. Release
        // adds a constant per sample: with the table's offset3 of 4 and low byte of 144 it is (4
        // << 5) + (144 >> 3) = 128 + 18 = 146.
        envelope_ = v >= 0 ? attack(b, kFront, envelope_, v)
                           : sat(mag7(b, at("envelope_1", "gain6"), envelope_) +
                                 (static_cast<int64_t>(coef(b, at("envelope_1", "offset3"))) << 5) +
                                 (b.coefficients[at("envelope_1", "offset3Low")] >> 3));
        gain_ = smooth(b, kFront, gain_, envelope_);
    }

    int32_t envelope_ = 0;  // control registers
    int32_t gain_ = 0;
    Channel channel_;
    int32_t gained_ = 0;  // g, for the two-tap filter
};

constexpr std::array kShelves = {kFront.shelf};

// Group order is tied to kParameters, whose last argument is the index of a group here. In G1 both
// pairs read table 53, which keeps envScale and the gain after the delayed product matched.
constexpr auto kSteps = stepProgram(
    group(ramp16FromTable(pairAt("envelope_1", "offset3"), 54)),                                         // G0: P1
    group(ramp16FromTable(kFront.envScale, 53), ramp16FromTable(pairAt("gain_2", "gain"), 53)),          // G1: P2
    group(rampFromTable(at("gainChain_1", "gain"), 55), rampFromTable(at("gainChain_1", "gain2"), 56)),  // G2: P3
    lowGainSteps(kShelves),                                                                              // G3: P17
    highGainStepsMuting({kFront.leftGain2, kFront.rightGain2}, kShelves),                                // G4: P18
    group(rampFromTable(kFront.leftGain, 188), rampFromTable(kFront.rightGain, 189)),                    // G5: P19
    levelSteps(kWrapper));                                                                               // G6: P20

// Parameter numbers have a gap after 3, while group indices run on from 0 to 6: P17 uses group 3,
// for example. Inserting a group means renumbering those after it.
constexpr auto kParameters = parameters(
    std::array{NumberedParameter{1, parameter(0, 127, 72, 0)}, NumberedParameter{2, parameter(0, 127, 100, 1)},
               NumberedParameter{3, parameter(0, 3, 0, 2)}, NumberedParameter{17, parameter(0, 127, 64, 3)},
               NumberedParameter{18, parameter(0, 127, 64, 4)}, NumberedParameter{19, parameter(0, 127, 64, 5)},
               NumberedParameter{20, parameter(0, 127, 104, 6)}});

}  // namespace

// The extern declaration in the included header gives this constexpr object external linkage;
// without it the name would be local to this source file.
constexpr InsertionTypeDescriptor descriptor =
    describe(0x01, 0x30, "Compressor", kCoefficients, kDelayOffsets, kParameters, kSteps.steps, kSteps.groups, {}, -1,
             &Program::create);

}  // namespace gs88::insertion_types::type_0130_Compressor
