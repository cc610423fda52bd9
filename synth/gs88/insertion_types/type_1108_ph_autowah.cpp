/*
 * Sends the right input through an auto wah and the left input through a phaser, then blends both
 * results separately for each output. The coefficient table comes first, and the index constants
 * and the parameter steps are resolved from its names, so the three must be changed together.
 * Program keeps the two sections plus one held left input and one held right output, which bridge
 * neighbouring calls. While the input is silent only the sections' internal motion is advanced.
 */
#include "synth/gs88/insertion_types/type_1108_ph_autowah.hpp"

#include "synth/gs88/insertion_types/auto_wah_entries.hpp"
#include "synth/gs88/insertion_types/auto_wah_section.hpp"
#include "synth/gs88/insertion_types/drive_steps.hpp"
#include "synth/gs88/insertion_types/phaser_section.hpp"
#include "synth/gs88/insertion_types/standard_entries.hpp"

namespace gs88::insertion_types::type_1108_PH_AutoWah {
namespace {

using namespace gs88::descriptor;

// The wah's entries come from a shared macro that takes instance names by position, and the same
// names must appear in kWahNames. The phaser's entries are spelled out from mix_2 to gain_8. The
// numbers are starting values that the steps may ramp.
constexpr auto kCoefficients = withWrapper(std::array{
    coef("gainChain_1.gain", 32),
    coef("gainChain_1.gain2", 127),
    GS88_AUTO_WAH_ENTRIES("lfo_1", "iir1_1", "iir1_2", "gainChain_2", "piecewise_1", "piecewise_2", "iir1_3", "gain_1",
                          "offset_1", "offset_2", "gain_2", "svf2_1", "mix_1"),
    coef("gain_3.gain", 127),
    coef("gain_4.gain", 127),
    coef("gain_5.gain", 0),
    coef("gainChain_3.gain", 32),
    coef("gainChain_3.gain2", 127),
    coef("mix_2.gain", 16),
    coef("mix_2.gain2", 16),
    GS88_DC_BLOCKER_ENTRIES("dcBlocker_1"),
    coef("lfo_2.unity", 32),
    coef("lfo_2.rate", 0),
    coef("lfo_2.rateLow", 80),
    coef("lfo_2.gain", -128),
    coef("lfo_2.gain2", 41),
    coef("lfo_2.gain2Low", 127),
    coef("lfo_2.gain3", 79),
    coef("lfo_2.offset", 33),
    coef("lfo_2.offsetLow", -6),
    coef("lfo_2.gain4", 115),
    coef("lfo_2.gain4Low", 51),
    coef("lfo_2.gain5", 64),
    coef("gain_6.gain", 32),
    coef("allpass2Mod_1.gain", 32),
    coef("allpass2Mod_2.gain", 32),
    coef("allpass2Mod_3.gain", 32),
    coef("allpass2Mod_4.gain", 32),
    coef("gain_7.gain", 64),
    coef("mix_3.gain", 32),
    coef("mix_3.gain2", 127),
    coef("gain_8.gain", 127),
    coef("gain_9.gain", 0),
    coef("gain_10.gain", 127),
    coef("mix_4.gain", 32),
    coef("mix_4.gain2", 32),
    coef("mix_5.gain", 32),
    coef("mix_5.gain2", 32),
});

// Evaluated while compiling, so even the lookups written out inside process cost no search per
// sample.
consteval int16_t at(const char* instance, const char* member) {
    return coefficientIndex(kCoefficients, instance, member);
}

// This order is that of AutoWahNames, not of the entries macro: lfo_1 is the first argument there
// but the sixth name here.
constexpr AutoWahNames kWahNames = {"iir1_1",   "iir1_2",      "gainChain_2", "rectifier_1", "envelope_1",
                                    "lfo_1",    "piecewise_1", "piecewise_2", "iir1_3",      "gain_1",
                                    "offset_1", "offset_2",    "gain_2",      "svf2_1",      "mix_1"};
// The phaser takes lfo_2 because lfo_1 drives the wah.
constexpr PhaserNames kPhaserNames = {
    "mix_2",  "dcBlocker_1", "lfo_2", "gain_6", {"allpass2Mod_1", "allpass2Mod_2", "allpass2Mod_3", "allpass2Mod_4"},
    "gain_7", "mix_3",       "gain_8"};

constexpr WrapperIndex kWrapper = wrapperIndex(kCoefficients);
// Both section indices serve as template arguments in process and processSilence and so must be
// constants.
constexpr AutoWahIndex kWah = autoWahIndex(kCoefficients, kWahNames);
constexpr PhaserIndex kPhaser = phaserIndex(kCoefficients, kPhaserNames);

// Each output takes the wah at one gain (saturated) and the phaser at another (left unsaturated), both at scale 4.
struct OutputIndex {
    int16_t wahGain, phaserGain, wahWeight, phaserWeight;
};
// With the starting values the left output has the wah at 127 / 32, nearly 4 times its level, and
// the phaser at 0.
constexpr OutputIndex kLeft = {at("gain_4", "gain"), at("gain_9", "gain"), at("mix_4", "gain"), at("mix_4", "gain2")};
// The starting values here are the reverse of the left: no wah, and the phaser at 127 / 128.
constexpr OutputIndex kRight = {at("gain_5", "gain"), at("gain_10", "gain"), at("mix_5", "gain"), at("mix_5", "gain2")};

// The wah is clipped before the phaser joins it, because its gain can exceed 1. A wah sample at
// half scale with gain 127 would reach 1.98 and is held at full scale; the phaser is then added
// and the sum clipped again.
Signal24 place(const CoefficientBlock& b, const OutputIndex& k, int32_t wah, int32_t ph) {
    return sat(q5(b, k.wahWeight, sat(q5(b, k.wahGain, wah))) + q5(b, k.phaserWeight, q7(b, k.phaserGain, ph)));
}

class Program final : public DirectRunProgram<Program> {
public:
    static std::unique_ptr<InsertionProgram> create() { return std::make_unique<Program>(); }

    // The wah works on this call's right input, the phaser on the left input of the call before. A
    // right click in call 10 can reach out[0] in call 10 and out[1] in call 11; a left click in
    // call 10 follows one call behind on each.
    void process(int32_t out[2], const CoefficientBlock& b, DelayMemory&, uint64_t packedInput) override {
        const Signal24 r = wrapperInput(b, kWrapper.right, rightInput(packedInput));
        const Signal24 nextLeft = wrapperInput(b, kWrapper.left, leftInput(packedInput));
        const Signal24 x = sat(q7(b, at("gainChain_1", "gain2"), sat(q5(b, at("gainChain_1", "gain"), r))));
        // gain_3 is the wah's own level, ahead of the separate left and right gains in place, so
        // P19 changes both outputs alike.
        const Signal24 wah = sat(q7(b, at("gain_3", "gain"), wah_.run<kWah>(b, x)));
        const Signal24 c = sat(q7(b, at("gainChain_3", "gain2"), sat(q5(b, at("gainChain_3", "gain"), leftIn_))));
        const Signal24 ph = phaser_.run<kPhaser>(b, c);
        out[0] = wrapperOutput(b, kWrapper.left, place(b, kLeft, wah, ph));
        // Written before rightOut_ is replaced, so this is the sample placed in the previous call.
        out[1] = wrapperOutput(b, kWrapper.right, rightOut_);
        rightOut_ = place(b, kRight, wah, ph);
        // Stored only after the phaser has used the older sample.
        leftIn_ = nextLeft;
    }

    // Neither effect uses the delay memory, so words an earlier type left there do not keep the type busy.
    bool isIdle(const DelayMemory&, uint64_t packedInput) const override {
        // Both held samples must be zero as well, or the last left input or right output would be
        // dropped.
        return packedInput == 0 && (leftIn_ | rightOut_) == 0 && wah_.isSilent() && phaser_.isSilent();
    }

    // Moves both sections on without audio, so their modulation does not stand still during
    // silence.
    void processSilence(int32_t out[2], const CoefficientBlock& b, DelayMemory&) override {
        wah_.advance<kWah>(b);
        phaser_.advance<kPhaser>(b);
        writeIdleOutputs(out, b, kWrapper);
    }

    void reset() override {
        leftIn_ = 0;
        rightOut_ = 0;
        wah_.reset();
        phaser_.reset();
    }

private:
    // The left input of the previous call, which the phaser takes next.
    int32_t leftIn_ = 0;
    int32_t rightOut_ = 0;  // the right output of the next call
    AutoWahSection wah_;
    PhaserSection phaser_;
};

// Groups are numbered by position, and kParameters refers to those numbers. P6 ends by loading P19
// and running g6, so the level in gain_3 is set again after a mode change. The empty g12 does no
// work but holds its number: without it the groups for P10 to P12 would no longer sit at g13 to
// g15.
constexpr auto kSteps = stepProgramOf(
    phaserSteps(kCoefficients, kPhaserNames),  // g0 to g4: P1 to P5
    std::tuple{
        join(wahModeSteps(kCoefficients, kWahNames, at("gain_3", "gain")), group(loadAndCall(P(19), 6))),  // g5: P6
        group(rampFromTable(at("gain_3", "gain"), 217)),                                                   // g6: P19
        wahSensitivitySteps(kCoefficients, kWahNames),                                                     // g7: P7
        wahManualSteps(kCoefficients, kWahNames),                                                          // g8: P8
        group(switchOver(P(6), V, 0, 6))},                                                                 // g9: P9
    wahResonanceGroups(kCoefficients, kWahNames),                                                          // g10, g11
    std::tuple{group()},                                                                                   // g12
    wahLfoAndPolarityGroups(kCoefficients, kWahNames),  // g13 to g15: P10 to P12
    std::tuple{group(rampFromTable(at("gain_9", "gain"), 188), rampFromTable(at("gain_10", "gain"), 189)),  // g16
               group(rampFromTable(at("gain_8", "gain"), 217)),                                             // g17
               group(rampFromTable(at("gain_4", "gain"), 188), rampFromTable(at("gain_5", "gain"), 189)),   // g18
               levelSteps(kWrapper)});                                                                      // g19

constexpr auto kOperands = driveAmountOperands(10, 11, 12);

// The last number is the group to run, and it does not follow the parameter number: P19 runs g6,
// next to the mode steps that call it, while P20 runs g19. P13 to P15 have no entry.
constexpr auto kParameters = parameters(
    std::array{NumberedParameter{1, parameter(0, 127, 36, 0)}, NumberedParameter{2, parameter(0, 127, 16, 1)},
               NumberedParameter{3, parameter(0, 127, 64, 2)}, NumberedParameter{4, parameter(0, 127, 16, 3)},
               NumberedParameter{5, parameter(0, 127, 127, 4)}, NumberedParameter{6, parameter(0, 1, 1, 5)},
               NumberedParameter{7, parameter(0, 127, 0, 7)}, NumberedParameter{8, parameter(0, 127, 68, 8)},
               NumberedParameter{9, parameter(0, 127, 62, 9)}, NumberedParameter{10, parameter(0, 127, 40, 13)},
               NumberedParameter{11, parameter(0, 127, 72, 14)}, NumberedParameter{12, parameter(0, 1, 1, 15)},
               NumberedParameter{16, parameter(0, 127, 0, 16)}, NumberedParameter{17, parameter(0, 127, 127, 17)},
               NumberedParameter{18, parameter(0, 127, 127, 18)}, NumberedParameter{19, parameter(0, 127, 127, 6)},
               NumberedParameter{20, parameter(0, 127, 127, 19)}});

}  // namespace

// The delay offsets are empty because neither effect uses the delay memory. External linkage comes
// from the header's extern declaration.
constexpr InsertionTypeDescriptor descriptor = describe(0x11, 0x08, "PH / AutoWah", kCoefficients, {}, kParameters,
                                                        kSteps.steps, kSteps.groups, kOperands, -1, &Program::create);

}  // namespace gs88::insertion_types::type_1108_PH_AutoWah
