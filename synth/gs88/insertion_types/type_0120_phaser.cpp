/*
 * Runs each channel through the same phase() routine: feedback mix, DC blocker, four all-pass
 * stages, dry/wet mix and shelves. One LFO phase advances per call and becomes a single Sweep that
 * both channels share, so their notches move together. The left channel is held back at its input
 * and the right one at its output, so both come out one call late. Coefficient names become
 * indices at compile time, and the step groups at the end change those same coefficients when a
 * parameter moves.
 */
#include "synth/gs88/insertion_types/type_0120_phaser.hpp"

#include "synth/gs88/insertion_types/closing_steps.hpp"
#include "synth/gs88/insertion_types/descriptor_builders.hpp"
#include "synth/gs88/insertion_types/insertion_blocks.hpp"
#include "synth/gs88/insertion_types/standard_entries.hpp"

namespace gs88::insertion_types::type_0120_Phaser {
namespace {

using namespace gs88::descriptor;

constexpr auto kCoefficients =
    withWrapper(std::array{coef("gain_1.gain", 127),       coef("mix_1.gain", 10),
                           coef("mix_1.gain2", 16),        GS88_DC_BLOCKER_ENTRIES("dcBlocker_1"),
                           coef("gain_2.gain", 127),       coef("mix_2.gain", 10),
                           coef("mix_2.gain2", 16),        GS88_DC_BLOCKER_ENTRIES("dcBlocker_2"),
                           coef("lfo_1.unity", 32),        coef("lfo_1.rate", 3),
                           coef("lfo_1.rateLow", 122),     coef("lfo_1.gain", -128),
                           coef("lfo_1.gain2", 41),        coef("lfo_1.gain2Low", 127),
                           coef("lfo_1.gain3", 79),        coef("lfo_1.offset", 33),
                           coef("lfo_1.offsetLow", -6),    coef("lfo_1.gain4", 115),
                           coef("lfo_1.gain4Low", 51),     coef("lfo_1.gain5", 64),
                           coef("gain_3.gain", 32),        coef("allpass2Mod_1.gain", 32),
                           coef("allpass2Mod_2.gain", 32), coef("allpass2Mod_3.gain", 32),
                           coef("allpass2Mod_4.gain", 32), coef("gain_4.gain", 32),
                           coef("allpass2Mod_5.gain", 32), coef("allpass2Mod_6.gain", 32),
                           coef("allpass2Mod_7.gain", 32), coef("allpass2Mod_8.gain", 32),
                           coef("gain_5.gain", 64),        coef("mix_3.gain", 32),
                           coef("mix_3.gain2", 127),       GS88_FLAT_SHELF_ENTRIES("shelfPair_1"),
                           coef("gain_6.gain", 64),        coef("mix_4.gain", 32),
                           coef("mix_4.gain2", 127),       GS88_FLAT_SHELF_ENTRIES("shelfPair_2")});

constexpr int16_t at(const char* instance, const char* member) {
    return coefficientIndex(kCoefficients, instance, member);
}
constexpr CoefficientPair pairAt(const char* instance, const char* member) {
    return pairIndex(kCoefficients, instance, member);
}

constexpr WrapperIndex kWrapper = wrapperIndex(kCoefficients);

// Positions in the coefficient table, not values. The bytes are read through them on each call, so
// a ramp on a coefficient is heard at once.
struct LfoIndex {
    int16_t unity, rate, rateLow, gain;
    CoefficientPair gain2;
    int16_t gain3, offset, offsetLow;
    CoefficientPair gain4;
    int16_t gain5;
};
constexpr LfoIndex kLfo = {at("lfo_1", "unity"),  at("lfo_1", "rate"),      at("lfo_1", "rateLow"),
                           at("lfo_1", "gain"),   pairAt("lfo_1", "gain2"), at("lfo_1", "gain3"),
                           at("lfo_1", "offset"), at("lfo_1", "offsetLow"), pairAt("lfo_1", "gain4"),
                           at("lfo_1", "gain5")};

// One set of indices per channel lets phase() serve both sides without knowing which one it runs.
struct ChannelIndex {
    int16_t inputGain;
    int16_t feedback, forward;  // the feedback mix
    DcBlockerIndex dc;
    int16_t chainGain;
    std::array<int16_t, 4> stage;
    int16_t wetGain;
    int16_t dry, wet;  // the dry/wet mix
    ShelfPairIndex shelf;
};

constexpr ChannelIndex channelIndex(const char* input, const char* feedbackMix, const char* dc, const char* chain,
                                    std::array<const char*, 4> stages, const char* wetGain, const char* mix,
                                    const char* shelf) {
    return {at(input, "gain"),
            at(feedbackMix, "gain"),
            at(feedbackMix, "gain2"),
            dcBlockerIndex(kCoefficients, dc),
            at(chain, "gain"),
            {at(stages[0], "gain"), at(stages[1], "gain"), at(stages[2], "gain"), at(stages[3], "gain")},
            at(wetGain, "gain"),
            at(mix, "gain"),
            at(mix, "gain2"),
            shelfPairIndex(kCoefficients, shelf)};
}

constexpr ChannelIndex kLeft = channelIndex("gain_1", "mix_1", "dcBlocker_1", "gain_3",
                                            {"allpass2Mod_1", "allpass2Mod_2", "allpass2Mod_3", "allpass2Mod_4"},
                                            "gain_5", "mix_3", "shelfPair_1");
constexpr ChannelIndex kRight = channelIndex("gain_2", "mix_2", "dcBlocker_2", "gain_4",
                                             {"allpass2Mod_5", "allpass2Mod_6", "allpass2Mod_7", "allpass2Mod_8"},
                                             "gain_6", "mix_4", "shelfPair_2");

// The two coefficient signals of the all-pass stages: the squared sweep n and the scaled sweep c.
struct Sweep {
    int32_t n;
    int32_t c;
};

Sweep sweepOf(const CoefficientBlock& b, int32_t p) {
    // The magnitude of the signed phase folds its ramp into a triangle.
    const Signal24 t = sat(mag7(b, kLfo.gain, p));
    // The offset's high byte is signed and its low byte sits eight bits below it, so together they
    // act as one 16-bit number: 33 and -6 (250 unsigned) give 33 * 256 + 250 = 8698, shifted left
    // by 9. Depth scales the triangle through gain2 before this offset is added, so depth does not
    // move the centre set by the offset.
    const Signal24 l2 =
        sat(q7(b, kLfo.gain3, sat(w15(b, kLfo.gain2, t))) + (static_cast<int64_t>(coef(b, kLfo.offset)) << 17) +
            (static_cast<int64_t>(b.coefficients[kLfo.offsetLow]) << 9));
    // The table's gain4 pair is 115 * 256 + 51 = 29491, about 0.9 of 32768. Even a saturated l2
    // therefore leaves l3 near 0.9 and its square near 0.81. Keeping n below one lets the
    // recursive part of the stages die away; a larger gain4 eats into that margin.
    const Signal24 l3 = sat(w15(b, kLfo.gain4, l2));
    return {sat(m24(l3, l3)), sat(q7(b, kLfo.gain5, l3))};
}

Signal24 nextPhase(const CoefficientBlock& b, int32_t p) {
    return lfoPhase(p, coef(b, kLfo.unity), coef(b, kLfo.rate), b.coefficients[kLfo.rateLow]);
}

// One all-pass stage: its previous output and the one before.
struct StageState {
    // Only outputs are kept, because a stage's input history is the output history of the stage
    // before it.
    int32_t y1 = 0;
    int32_t y2 = 0;
};

struct ChannelState {
    // The first all-pass stage has no stage before it, so chainIn1 and chainIn2 hold its last two
    // inputs.
    int32_t integrator = 0;
    int32_t chainIn1 = 0;  // g'
    int32_t chainIn2 = 0;  // g''
    std::array<StageState, 4> stages;
    ShelfPairState shelf;  // x1 is the dry/wet mix output

    bool isSilent() const {
        // OR-ing the registers gives zero only if each of them is exactly zero, negative values
        // included. A new register must be added here, or the idle check could cut off its tail.
        int32_t any = integrator | chainIn1 | chainIn2 | shelf.x1 | shelf.u1 | shelf.y1;
        for (const StageState& s : stages) any |= s.y1 | s.y2;
        return any == 0;
    }
};

// A channel from its input stage value v and dry signal to the shelf output.
Signal24 phase(const CoefficientBlock& b, const ChannelIndex& k, ChannelState& s, const Sweep& sweep, int32_t v,
               int32_t dry) {
    // The stages have not been updated yet, so the feedback is the last stage's output from the
    // previous call. That one-sample delay is what makes the loop computable.
    const Signal24 u = sat(q7(b, k.feedback, s.stages[3].y1) + q7(b, k.forward, v));
    const Signal24 d = dcBlocker(b, k.dc, s.integrator, u);
    int32_t x = sat(q5(b, k.chainGain, d));
    int32_t x1 = s.chainIn1;
    int32_t x2 = s.chainIn2;
    // x1 and x2 already hold the old history, so the registers can move on before the loop runs.
    s.chainIn2 = x1;
    s.chainIn1 = x;
    for (size_t i = 0; i < s.stages.size(); ++i) {
        StageState& st = s.stages[i];
        // The weights of x, x1 and x2 are n, -c and the stage gain; those of the recursion mirror
        // them. With the stage gain at unity the stage changes phase but not level, so notches
        // appear only once the dry signal is mixed in. Both histories must be read before y1 and
        // y2 are overwritten below.
        const Signal24 y =
            sat(m24(sweep.n, x) + q5(b, k.stage[i], x2) + m22(sweep.c, st.y1) - m24(sweep.n, st.y2) - m22(sweep.c, x1));
        // The next stage's input history is this stage's output history.
        x2 = st.y2;
        x1 = st.y1;
        st.y2 = st.y1;
        st.y1 = y;
        x = y;
    }
    // The dry part bypasses feedback, DC blocker and stages. The mix parameter ramps only the wet
    // gain.
    const Signal24 w = sat(q5(b, k.dry, dry) + q5(b, k.wet, sat(q5(b, k.wetGain, x))));
    return shelfPair(b, k.shelf, s.shelf, w);
}

class Program final : public DirectRunProgram<Program> {
public:
    static std::unique_ptr<InsertionProgram> create() { return std::make_unique<Program>(); }

    void process(int32_t out[2], const CoefficientBlock& b, DelayMemory&, uint64_t packedInput) override {
        const Signal24 r = wrapperInput(b, kWrapper.right, rightInput(packedInput));
        const Signal24 nextLeft = wrapperInput(b, kWrapper.left, leftInput(packedInput));
        phase_ = nextPhase(b, phase_);
        // Computed once after the phase has advanced and used for both sides, which keeps the
        // stereo image still.
        const Sweep sweep = sweepOf(b, phase_);
        out[0] = wrapperOutput(b, kWrapper.left,
                               phase(b, kLeft, left_, sweep, sat(q7(b, kLeft.inputGain, leftIn_)), leftIn_));
        // Read before phase() updates the right channel, so this is the previous call's result. It
        // matches the left side, which works on the input stored by the previous call; swapping
        // these two lines would put the channels one sample apart.
        out[1] = wrapperOutput(b, kWrapper.right, right_.shelf.y1);
        phase(b, kRight, right_, sweep, sat(q7(b, kRight.inputGain, r)), r);
        leftIn_ = nextLeft;
    }

    bool isIdle(const DelayMemory&, uint64_t packedInput) const override {
        // leftIn_ counts as pending signal because it has not yet been processed. The LFO phase is
        // left out, as it never comes to rest with the audio.
        return packedInput == 0 && leftIn_ == 0 && left_.isSilent() && right_.isSilent();
    }

    void processSilence(int32_t out[2], const CoefficientBlock& b, DelayMemory&) override {
        // The LFO keeps turning at the same pace as in process(), so the sweep resumes where it
        // would have been without the pause.
        phase_ = nextPhase(b, phase_);
        writeIdleOutputs(out, b, kWrapper);
    }

    void reset() override {
        // The phase survives a reset, so clearing the audio registers does not restart the sweep.
        const int32_t p = phase_;
        *this = Program{};
        phase_ = p;
    }

private:
    int32_t phase_ = 0;  // control register
    int32_t leftIn_ = 0;
    ChannelState left_;
    ChannelState right_;
};

constexpr std::array kShelves = {kLeft.shelf, kRight.shelf};

// Group positions matter: the parameters below refer to them by number, and the 7 given to
// highGainSteps is the position of the level group. Inserting a group means renumbering both.
// Feedback and wet ramps use the same table for left and right, so the channels stay matched.
constexpr auto kSteps = stepProgram(
    group(ramp16FromTable(pairAt("lfo_1", "offset"), 182), rampFromTable(kLfo.gain3, 181)),  // G0: P1 manual
    group(ramp16FromTable(pairAt("lfo_1", "rate"), 183)),                                    // G1: P2 rate
    group(ramp16FromTable(kLfo.gain2, 180)),                                                 // G2: P3 depth
    group(rampFromTable(kLeft.feedback, 184), rampFromTable(kRight.feedback, 184)),          // G3: P4 resonance
    group(rampFromTable(kLeft.wet, 217), rampFromTable(kRight.wet, 217)),                    // G4: P5 mix
    lowGainSteps(kShelves),                                                                  // G5: P17
    highGainSteps(kWrapper, kShelves, 7),                                                    // G6: P18
    levelSteps(kWrapper));                                                                   // G7: P20

// The last argument of each entry is the group that the parameter runs, so parameter 17 runs group
// 5 and parameter 20 runs group 7.
constexpr auto kParameters = parameters(
    std::array{NumberedParameter{1, parameter(0, 127, 36, 0)}, NumberedParameter{2, parameter(0, 127, 16, 1)},
               NumberedParameter{3, parameter(0, 127, 64, 2)}, NumberedParameter{4, parameter(0, 127, 16, 3)},
               NumberedParameter{5, parameter(0, 127, 127, 4)}, NumberedParameter{17, parameter(0, 127, 64, 5)},
               NumberedParameter{18, parameter(0, 127, 64, 6)}, NumberedParameter{20, parameter(0, 127, 104, 7)}});

}  // namespace

constexpr InsertionTypeDescriptor descriptor = describe(0x01, 0x20, "Phaser", kCoefficients, {}, kParameters,
                                                        kSteps.steps, kSteps.groups, {}, -1, &Program::create);

}  // namespace gs88::insertion_types::type_0120_Phaser
