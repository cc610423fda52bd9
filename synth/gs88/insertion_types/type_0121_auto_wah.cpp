/*
 * Mixes the input to mono and sends it through a resonant two-integrator filter whose frequency
 * follows an envelope, an LFO and a manual offset. Each call first derives the detector signal,
 * then steer() moves the control registers, and only then does the filter run, so it uses the
 * frequency of the same call. While idle, steer() still runs with a silent detector, which keeps
 * the sweep moving. A reset clears the audio registers but keeps the controls. The step groups at
 * the end change the coefficients these formulas read.
 */
#include "synth/gs88/insertion_types/type_0121_auto_wah.hpp"

#include "synth/gs88/insertion_types/closing_steps.hpp"
#include "synth/gs88/insertion_types/descriptor_builders.hpp"
#include "synth/gs88/insertion_types/insertion_blocks.hpp"

namespace gs88::insertion_types::type_0121_Auto_Wah {
namespace {

using namespace gs88::descriptor;

constexpr auto kCoefficients = withWrapper(std::array{coef("mix_1.gain", 64),
                                                      coef("mix_1.gain2", 64),
                                                      coef("gain_1.gain", 127),
                                                      coef("lfo_1.unity", 32),
                                                      coef("lfo_1.rate", 8),
                                                      coef("lfo_1.rateLow", 100),
                                                      coef("lfo_1.gain", -128),
                                                      coef("lfo_1.gain2", 47),
                                                      coef("lfo_1.gain2Low", -57),
                                                      coef("iir1_1.b0", 91),
                                                      coef("iir1_1.b1", -91),
                                                      coef("iir1_1.a1", 53),
                                                      coef("iir1_2.b1", -91),
                                                      coef("iir1_2.a1", 53),
                                                      coef("iir1_2.b0", 91),
                                                      coef("gainChain_1.gain", 127),
                                                      coef("gainChain_1.gain2", 0),
                                                      coef("rectifier_1.gain", -128),
                                                      coef("envelope_1.gain", -13),
                                                      coef("envelope_1.gainLow", 51),
                                                      coef("envelope_1.gain2", 127),
                                                      coef("envelope_1.gain2Low", -16),
                                                      coef("envelope_1.gain3", 64),
                                                      coef("envelope_1.offset", 2),
                                                      coef("envelope_1.gain4", 66),
                                                      coef("envelope_1.gain4Low", 88),
                                                      coef("piecewise_1.gain", -128),
                                                      coef("piecewise_1.offset", -26),
                                                      coef("piecewise_1.offsetLow", 102),
                                                      coef("piecewise_1.gain2", 40),
                                                      coef("piecewise_1.gain3", 127),
                                                      coef("piecewise_1.gain4", 71),
                                                      coef("piecewise_1.gain4Low", 28),
                                                      coef("piecewise_1.offset2", 113),
                                                      coef("piecewise_1.offset2Low", -56),
                                                      coef("piecewise_2.offset", 57),
                                                      coef("piecewise_2.offset2", 57),
                                                      coef("piecewise_2.gain", 127),
                                                      coef("piecewise_2.offset3", -26),
                                                      coef("piecewise_2.offset3Low", 102),
                                                      coef("piecewise_2.gain2", 127),
                                                      coef("piecewise_2.offset4", -64),
                                                      coef("piecewise_2.gain3", 32),
                                                      coef("piecewise_2.offset5", 64),
                                                      coef("piecewise_2.gain4", 32),
                                                      coef("piecewise_2.gain5", 127),
                                                      coef("piecewise_2.offset6", -128),
                                                      coef("piecewise_2.gain6", 37),
                                                      coef("piecewise_2.gain6Low", -77),
                                                      coef("piecewise_2.offset7", 3),
                                                      coef("piecewise_2.offset7Low", 36),
                                                      coef("piecewise_2.gain7", 37),
                                                      coef("piecewise_2.gain7Low", -77),
                                                      coef("piecewise_2.offset8", -26),
                                                      coef("piecewise_2.offset8Low", -34),
                                                      coef("iir1_3.b0", 0),
                                                      coef("iir1_3.b0Low", -128),
                                                      coef("iir1_3.a1", 127),
                                                      coef("iir1_3.a1Low", -128),
                                                      coef("gain_2.gain", 80),
                                                      coef("offset_1.gain", 51),
                                                      coef("offset_1.gainLow", 51),
                                                      coef("offset_1.offset", -71),
                                                      coef("offset_1.offsetLow", -102),
                                                      coef("offset_2.gain", 32),
                                                      coef("offset_2.offset", 70),
                                                      coef("offset_2.offsetLow", 102),
                                                      coef("gain_3.gain", 21),
                                                      coef("gain_3.gainLow", 35),
                                                      coef("svf2_1.gain", 32),
                                                      coef("svf2_1.gain2", 32),
                                                      coef("svf2_1.gain3", -128),
                                                      coef("svf2_1.gain3Low", 0),
                                                      coef("svf2_1.gain4", -128),
                                                      coef("svf2_1.gain5", 32),
                                                      coef("svf2_1.gain6", 32),
                                                      coef("mix_2.gain", 0),
                                                      coef("mix_2.gain2", 127),
                                                      coef("shelfPair_1.b1", 0),
                                                      coef("shelfPair_1.b1Low", 0),
                                                      coef("shelfPair_1.b0", 32),
                                                      coef("shelfPair_1.b0Low", 0),
                                                      coef("shelfPair_1.a1", 0),
                                                      coef("shelfPair_1.a1Low", 0),
                                                      coef("shelfPair_1.b12", 0),
                                                      coef("shelfPair_1.b12Low", 0),
                                                      coef("shelfPair_1.b02", 32),
                                                      coef("shelfPair_1.b02Low", 0),
                                                      coef("shelfPair_1.a12", 0),
                                                      coef("shelfPair_1.a12Low", 0),
                                                      coef("gain_4.gain", 94),
                                                      coef("gain_5.gain", 94)});

// Evaluated where they are written, so the program's hot path reads coefficients by constant index.
consteval int16_t at(const char* instance, const char* member) {
    // Being consteval, this accepts only constant names; an instance name passed in at run time
    // will not compile.
    return coefficientIndex(kCoefficients, instance, member);
}
consteval CoefficientPair pairAt(const char* instance, const char* member) {
    return pairIndex(kCoefficients, instance, member);
}

// A constant term: the signed byte c and its unsigned Low byte, at the shifts of their place.
int64_t constantTerm(const CoefficientBlock& b, int16_t c, int16_t cLow, int highShift, int lowShift) {
    // The callers use shifts of 15 and 7 or of 17 and 9, always eight apart, so the two bytes act
    // as one 16-bit number. For piecewise_1.offset, -26 and 102 give -26 * 256 + 102 = -6554. The
    // low byte always adds upwards, even below a negative high byte.
    return (static_cast<int64_t>(coef(b, c)) << highShift) + (static_cast<int64_t>(b.coefficients[cLow]) << lowShift);
}

constexpr WrapperIndex kWrapper = wrapperIndex(kCoefficients);
constexpr ShelfPairIndex kShelf = shelfPairIndex(kCoefficients, "shelfPair_1");

Signal24 nextPhase(const CoefficientBlock& b, int32_t p) {
    return lfoPhase(p, coef(b, at("lfo_1", "unity")), coef(b, at("lfo_1", "rate")),
                    b.coefficients[at("lfo_1", "rateLow")]);
}

// The envelope follower's step on the detector input h: release by the gain2 pair while the rectified input
// stays below the scaled envelope, else attack with the raw offset byte added.
Signal24 followEnvelope(const CoefficientBlock& b, int32_t e, int32_t h) {
    // The detector only chooses the direction; its level never enters the envelope itself. The
    // table's gain pair is -13 * 256 + 51 = -3277, a tenth of 32768, so the test turns negative
    // once the rectified input falls below about a tenth of the envelope.
    const int64_t test = mag7(b, at("rectifier_1", "gain"), h) + w15(b, pairAt("envelope_1", "gain"), e);
    // The release pair is 127 * 256 + 240 = 32752 against 32768, a loss of about 0.05 percent per
    // call.
    if (test < 0) return sat(w15(b, pairAt("envelope_1", "gain2"), e));
    // Attack halves the envelope (64 of 128) and then scales it by 66 * 256 + 88 = 16984 against
    // 8192, a growth of nearly 4 percent per call. The offset is needed to start from zero, since
    // scaling alone would leave zero at zero. At e = 0 the test cannot be negative, so this branch
    // runs even for silent input and lifts the envelope to 2.
    return sat(w13(b, pairAt("envelope_1", "gain4"), sat(mag7(b, at("envelope_1", "gain3"), e))) +
               coef(b, at("envelope_1", "offset")));
}

// The envelope's shaping into the sweep, with the LFO's triangle added, and the two-segment curve.
Signal24 sweepTarget(const CoefficientBlock& b, int32_t e, int32_t p) {
    // A curve with a knee, steep for quiet envelopes and flatter above. With the table values the
    // knee is at 6554 * 128 = 838912, a tenth of the 24-bit full scale of 8388608. Below it the
    // slope is 40/32 * 127/32, about 4.96; above it 18204/32768, about 0.56, plus an offset of
    // 3728384. Both sides give about half scale at the knee, so the sweep does not jump there.
    // Changing one side alone would break that join.
    const int64_t a = mag7(b, at("piecewise_1", "gain"), e);
    const int32_t u = a + constantTerm(b, at("piecewise_1", "offset"), at("piecewise_1", "offsetLow"), 15, 7) < 0
                          ? sat(q5(b, at("piecewise_1", "gain3"), sat(q5(b, at("piecewise_1", "gain2"), e))))
                          : sat(w15(b, pairAt("piecewise_1", "gain4"), e) +
                                constantTerm(b, at("piecewise_1", "offset2"), at("piecewise_1", "offset2Low"), 15, 7));
    const Signal24 t = sat(mag7(b, at("lfo_1", "gain"), p));
    // The manual parameter ramps offset and offset2 alike, so it counts twice in this sum. With
    // the table values it is -26 + 57 + 57 = 88, shifted left by 15 to 2883584. The low byte of
    // offset3 is added separately below, as it belongs eight bits lower.
    const int64_t offsets =
        static_cast<int64_t>(coef(b, at("piecewise_2", "offset3")) + coef(b, at("piecewise_2", "offset2")) +
                             coef(b, at("piecewise_2", "offset")))
        << 15;
    // Envelope, LFO and manual position meet here. The polarity parameter changes the weights of
    // the first two and offset3 together.
    const Signal24 k1 = sat(q7(b, at("piecewise_2", "gain2"), u) +
                            (static_cast<int64_t>(b.coefficients[at("piecewise_2", "offset3Low")]) << 7) + offsets +
                            q7(b, at("piecewise_2", "gain"), sat(w15(b, pairAt("lfo_1", "gain2"), t))));
    // This step and the next subtract and add back the same amount: -64 and 64 shifted left by 17
    // are minus and plus 8388608, full scale. Their use lies in the saturation between them. A
    // negative k1 is clipped at the bottom here and comes back as zero, while a positive one
    // returns unchanged. Folding both lines into one sum would lose that floor.
    const Signal24 k2 = sat(q5(b, at("piecewise_2", "gain3"), k1) +
                            (static_cast<int64_t>(coef(b, at("piecewise_2", "offset4"))) << 17));
    const Signal24 k3 = sat(q5(b, at("piecewise_2", "gain4"), k2) +
                            (static_cast<int64_t>(coef(b, at("piecewise_2", "offset5"))) << 17));
    // The bend is at about half scale: -128 shifted left by 15 is -4194304, and gain5 passes
    // 127/128 of k3.
    const int64_t bend =
        (static_cast<int64_t>(coef(b, at("piecewise_2", "offset6"))) << 15) + mag7(b, at("piecewise_2", "gain5"), k3);
    // With the table values the two segments run from about 0.05 of full scale at k3 = 0 to 0.20
    // at half scale and 0.79 at the top. They meet at the bend, so the frequency moves without a
    // step.
    if (bend < 0) {
        return sat(w15(b, pairAt("piecewise_2", "gain6"), k3) +
                   constantTerm(b, at("piecewise_2", "offset7"), at("piecewise_2", "offset7Low"), 17, 9));
    }
    // gain7 holds the same bytes as gain6, but w13 weighs them four times as heavily as w15, so
    // this segment is four times as steep.
    return sat(w13(b, pairAt("piecewise_2", "gain7"), k3) +
               constantTerm(b, at("piecewise_2", "offset8"), at("piecewise_2", "offset8Low"), 17, 9));
}

// The filter's damping from its smoothed frequency control.
Signal24 resonanceOf(const CoefficientBlock& b, int32_t f) {
    // The gain of 80/32 makes q saturate once f passes 0.4 of full scale, so the damping stops
    // rising there.
    const Signal24 q = sat(q5(b, at("gain_2", "gain"), f));
    const Signal24 o1 = sat(w15(b, pairAt("offset_1", "gain"), q) +
                            constantTerm(b, at("offset_1", "offset"), at("offset_1", "offsetLow"), 17, 9));
    // The table's two offsets are -18022 and 18022, so they cancel unless o1 has saturated. o1
    // bottoms out at minus full scale while the offsets stand for 1.1 of it, which leaves o2 at
    // least at 0.1. With gain_3 that floor keeps the damping above zero at low frequencies; the
    // order of the two sums must stay.
    const Signal24 o2 = sat(q5(b, at("offset_2", "gain"), o1) +
                            constantTerm(b, at("offset_2", "offset"), at("offset_2", "offsetLow"), 17, 9));
    return sat(w13(b, pairAt("gain_3", "gain"), o2));
}

class Program final : public DirectRunProgram<Program> {
public:
    static std::unique_ptr<InsertionProgram> create() { return std::make_unique<Program>(); }

    void process(int32_t out[2], const CoefficientBlock& b, DelayMemory&, uint64_t packedInput) override {
        const Signal24 r = wrapperInput(b, kWrapper.right, rightInput(packedInput));
        const Signal24 nextLeft = wrapperInput(b, kWrapper.left, leftInput(packedInput));
        // The left sample comes from the previous call and the right one from this call; leftIn_
        // is replaced only at the end.
        const Signal24 x =
            sat(q7(b, at("gain_1", "gain"), sat(q7(b, at("mix_1", "gain"), leftIn_) + q7(b, at("mix_1", "gain2"), r))));
        // b0 and b1 are equal and opposite, so a constant input cancels out. This stage and the
        // next are two high-pass filters in a row that keep bass and DC from driving the envelope;
        // the audio path takes x from before them.
        const Signal24 i1 =
            sat(q7(b, at("iir1_1", "b0"), x) + q7(b, at("iir1_1", "b1"), x_) + q7(b, at("iir1_1", "a1"), i1_));
        const Signal24 i2 =
            sat(q7(b, at("iir1_2", "b0"), i1) + q7(b, at("iir1_2", "b1"), i1_) + q7(b, at("iir1_2", "a1"), i2_));
        // gainChain_1.gain2 is the sensitivity set by parameter 2. At its table value of 0 the
        // detector hears nothing, and only the LFO and the manual offset move the filter
        // noticeably.
        const Signal24 h = sat(q5(b, at("gainChain_1", "gain2"), sat(q5(b, at("gainChain_1", "gain"), i2))));
        // Must come before the filter equations, which read the f_ it writes.
        steer(b, h);
        const Signal24 res = resonanceOf(b, f_);
        // The filter input is the scaled sum of the current and the previous x, less the first
        // integrator's last value. With gain3 at -128 that subtraction is at full weight.
        const Signal24 in = sat(w15(b, pairAt("svf2_1", "gain3"), a_) + q7(b, at("svf2_1", "gain2"), x_) +
                                q7(b, at("svf2_1", "gain"), x));
        // res scales the input together with the a_ feedback, so less damping gives a narrower
        // peak without raising the peak level of a.
        const Signal24 hp = sat(m24(res, in) + q7(b, at("svf2_1", "gain4"), b_));
        const Signal24 a = sat(m24(f_, hp) + q5(b, at("svf2_1", "gain5"), a_));
        // Uses the new a, not a_, so the order of these two integrators matters. This one sums the
        // first integrator's output, which makes it the low-pass output; a is the band-pass
        // output.
        const Signal24 bp = sat(m24(f_, a) + q5(b, at("svf2_1", "gain6"), b_));
        // The type parameter crossfades between the two integrators by ramping both gains. The
        // table values, 127 for a and 0 for bp, select a alone.
        const Signal24 m = sat(q5(b, at("mix_2", "gain2"), a) + q7(b, at("mix_2", "gain"), bp));
        const Signal24 y = shelfPair(b, kShelf, shelf_, m);
        out[0] = wrapperOutput(b, kWrapper.left, sat(q5(b, at("gain_4", "gain"), y)));
        // Sends the value stored by the previous call, so the right output trails the left by one
        // call. It has to be read before the next line replaces it.
        out[1] = wrapperOutput(b, kWrapper.right, rightOut_);
        rightOut_ = sat(q5(b, at("gain_5", "gain"), y));
        // The histories move on only after the last use of the old values: x_ alone feeds both the
        // first high-pass stage and the filter input.
        x_ = x;
        i1_ = i1;
        i2_ = i2;
        a_ = a;
        b_ = bp;
        leftIn_ = nextLeft;
    }

    bool isIdle(const DelayMemory&, uint64_t packedInput) const override {
        // Each signal register must be exactly zero, including the right output still waiting to
        // be sent. The control registers are left out because they keep moving in silence.
        return packedInput == 0 &&
               (leftIn_ | x_ | i1_ | i2_ | a_ | b_ | shelf_.x1 | shelf_.u1 | shelf_.y1 | rightOut_) == 0;
    }

    void processSilence(int32_t out[2], const CoefficientBlock& b, DelayMemory&) override {
        // A silent detector lets the envelope fall while the LFO and the smoothing run on, so the
        // filter is in the right place when sound returns.
        steer(b, 0);
        writeIdleOutputs(out, b, kWrapper);
    }

    void reset() override {
        // Copied first because the assignment below clears the control registers too.
        const Program controls = *this;
        *this = Program{};
        phase_ = controls.phase_;
        envelope_ = controls.envelope_;
        f_ = controls.f_;
    }

private:
    // The control registers: LFO, envelope and the smoothed filter control, moved on detector input h.
    void steer(const CoefficientBlock& b, int32_t h) {
        phase_ = nextPhase(b, phase_);
        envelope_ = followEnvelope(b, envelope_, h);
        const Signal24 k4 = sweepTarget(b, envelope_, phase_);
        // One-pole smoothing. The table's weights are 128 and 127 * 256 + 128 = 32640, which add
        // up to 32768, so f_ settles on k4 and covers 1/256 of the remaining distance per call.
        // Weights that do not add up to 32768 would shift the filter's resting frequency.
        f_ = sat(w15(b, pairAt("iir1_3", "b0"), k4) + w15(b, pairAt("iir1_3", "a1"), f_));
    }

    int32_t phase_ = 0;
    int32_t envelope_ = 0;
    int32_t f_ = 0;
    // Signal registers.
    int32_t leftIn_ = 0;
    int32_t x_ = 0;
    int32_t i1_ = 0;
    int32_t i2_ = 0;
    int32_t a_ = 0;
    int32_t b_ = 0;
    ShelfPairState shelf_;  // x1 is the mix output
    int32_t rightOut_ = 0;
};

constexpr std::array kShelves = {kShelf};

// Positions are referred to by number in kParameters, in kOperands and in the 12 given to
// highGainSteps, which is the level group. Groups 2 and 3 each ramp one peak coefficient and set
// the other to a fixed value, so nothing remains from the other type. The type group ends by
// running group 1 again with parameter 4, since the peak setting has to be applied anew when the
// type changes.
constexpr auto kSteps = stepProgram(
    group(rampFromTable(at("mix_2", "gain2"), 9), rampFromTable(at("mix_2", "gain"), 8),
          rampFromTable(at("offset_2", "gain"), 10), ramp16FromTable(pairAt("offset_2", "offset"), 11),
          loadAndCall(P(4), 1)),                                                                   // G0: P1 type
    group(switchOver(P(1), V, 0, 6)),                                                              // G1: P4 peak
    group(set16(pairAt("gain_3", "gain"), 8192), ramp16FromTable(pairAt("svf2_1", "gain3"), 15)),  // G2
    group(set16(pairAt("svf2_1", "gain3"), 32768), ramp16FromTable(pairAt("gain_3", "gain"), 7)),  // G3
    group(),                                                                                       // G4
    group(rampFromTable(at("gainChain_1", "gain2"), 217)),                                         // G5: P2
    group(rampFromTable(at("piecewise_2", "offset"), 217), rampFromTable(at("piecewise_2", "offset2"), 217)),  // G6
    group(ramp16FromTable(pairAt("lfo_1", "rate"), 183)),   // G7: P5 rate
    group(ramp16FromTable(pairAt("lfo_1", "gain2"), 180)),  // G8: P6 depth
    group(rampFromTable(at("piecewise_2", "gain2"), 13), ramp16FromTable(pairAt("piecewise_2", "offset3"), 14),
          rampFromTable(at("piecewise_2", "gain"), 12)),                                         // G9: P7 polarity
    lowGainSteps(kShelves),                                                                      // G10: P17
    highGainSteps(kWrapper, kShelves, 12),                                                       // G11: P18
    levelSteps(kWrapper),                                                                        // G12: P20
    group(rampFromTable(at("gain_4", "gain"), 188), rampFromTable(at("gain_5", "gain"), 189)));  // G13: P19

// Group numbers for the switch in group 1: 2 and 3 are the two peak groups, 4 is the empty one.
// They must follow if the groups are reordered.
constexpr std::array<int32_t, 6> kOperands = {2, 3, 4, 4, 4, 4};

// The last argument is a group number and does not follow the parameter order: 19 runs group 13,
// 20 runs group 12. No entry names groups 2 to 4, as they are reached through the switch in group
// 1.
constexpr auto kParameters = parameters(
    std::array{NumberedParameter{1, parameter(0, 1, 1, 0)}, NumberedParameter{2, parameter(0, 127, 0, 5)},
               NumberedParameter{3, parameter(0, 127, 68, 6)}, NumberedParameter{4, parameter(0, 127, 62, 1)},
               NumberedParameter{5, parameter(0, 127, 40, 7)}, NumberedParameter{6, parameter(0, 127, 72, 8)},
               NumberedParameter{7, parameter(0, 1, 1, 9)}, NumberedParameter{17, parameter(0, 127, 64, 10)},
               NumberedParameter{18, parameter(0, 127, 64, 11)}, NumberedParameter{19, parameter(0, 127, 64, 13)},
               NumberedParameter{20, parameter(0, 127, 96, 12)}});

}  // namespace

constexpr InsertionTypeDescriptor descriptor = describe(0x01, 0x21, "Auto Wah", kCoefficients, {}, kParameters,
                                                        kSteps.steps, kSteps.groups, kOperands, -1, &Program::create);

}  // namespace gs88::insertion_types::type_0121_Auto_Wah
