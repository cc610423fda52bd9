/*
 * Runs a flanger per channel whose sweep moves in steps instead of gliding. A clock samples a
 * running LFO and holds the value, two smoothers round off the jumps, and their squares position
 * the left and right taps. Each frame writes both delay lines, advances this modulation, then
 * reads the lines, so the feedback is the wet signal of the previous frame. The modulation is
 * control state that keeps running in silence and through a reset, while the line and shelf
 * registers are signal state that a reset clears.
 */
#include "synth/gs88/insertion_types/type_0124_step_flanger.hpp"

#include "synth/gs88/insertion_types/insertion_blocks.hpp"
#include "synth/gs88/insertion_types/modulated_tap_steps.hpp"
#include "synth/gs88/insertion_types/standard_entries.hpp"

namespace gs88::insertion_types::type_0124_Step_Flanger {
namespace {

using namespace gs88::descriptor;

// Entries that end in Low are the low bytes of 16-bit pairs. For the smoothers, b0 is 1 * 256 + 64
// = 320 and a1 is 126 * 256 + 192 = 32448, with -64 taken as the byte 192. They add up to 32768,
// one in the w15 scale, so a smoother settles on its input; changing just one of them would change
// the sweep's depth.
constexpr auto kCoefficients = withWrapper(std::array{coef("mix_1.gain", 38),
                                                      coef("mix_1.gain2", 127),
                                                      GS88_DC_BLOCKER_ENTRIES("dcBlocker_1"),
                                                      coef("delayWrite_1.gain", 32),
                                                      coef("mix_2.gain", 38),
                                                      coef("mix_2.gain2", 127),
                                                      GS88_DC_BLOCKER_ENTRIES("dcBlocker_2"),
                                                      coef("delayWrite_2.gain", 32),
                                                      coef("lfo_1.unity", 32),
                                                      coef("lfo_1.rate", 1),
                                                      coef("lfo_1.rateLow", 58),
                                                      coef("envelope_1.gain", 32),
                                                      coef("envelope_1.offset", 11),
                                                      coef("envelope_1.offsetLow", 66),
                                                      coef("envelope_1.gain2", 32),
                                                      coef("envelope_2.gain", 32),
                                                      coef("lfo_1.gain", 32),
                                                      coef("const_1.value", -64),
                                                      coef("control_1.gain", -128),
                                                      coef("control_1.b0", 1),
                                                      coef("control_1.b0Low", 64),
                                                      coef("control_1.a1", 126),
                                                      coef("control_1.a1Low", -64),
                                                      coef("interpTap_1.offset", 0),
                                                      coef("interpTap_1.offsetLow", 32),
                                                      coef("interpTap_1.gain", 4),
                                                      coef("interpTap_1.gainLow", 55),
                                                      coef("interpTap_1.offset2", 0),
                                                      coef("interpTap_1.offset2Low", 32),
                                                      coef("interpTap_1.gain2", 32),
                                                      coef("gain_1.gain", 32),
                                                      coef("mix_3.gain", 127),
                                                      coef("mix_3.gain2", 127),
                                                      GS88_FLAT_SHELF_ENTRIES("shelfPair_1"),
                                                      coef("control_2.gain", 32),
                                                      coef("control_2.offset", 64),
                                                      coef("control_2.offsetLow", 0),
                                                      coef("control_2.gain2", -128),
                                                      coef("control_2.b0", 1),
                                                      coef("control_2.b0Low", 64),
                                                      coef("control_2.a1", 126),
                                                      coef("control_2.a1Low", -64),
                                                      coef("interpTap_2.offset", 64),
                                                      coef("interpTap_2.offsetLow", 32),
                                                      coef("interpTap_2.gain", 4),
                                                      coef("interpTap_2.gainLow", 55),
                                                      coef("interpTap_2.offset2", 64),
                                                      coef("interpTap_2.offset2Low", 32),
                                                      coef("interpTap_2.gain2", 32),
                                                      coef("gain_2.gain", 32),
                                                      coef("mix_4.gain", 127),
                                                      coef("mix_4.gain2", 127),
                                                      GS88_FLAT_SHELF_ENTRIES("shelfPair_2")});

// The right line starts 16384 words after the left one, and the tap coefficients must agree with
// that. As a pair, interpTap_2.offset is 64 * 256 + 32 = 16416, which is 32 past the right write
// position, just as interpTap_1's 32 is 32 past 0.
constexpr std::array<DelayOffsetEntry, 6> kDelayOffsets = {{{"delayWrite_1.writePosition", 0},
                                                            {"delayWrite_2.writePosition", 16384},
                                                            {"interpTap_1.secondTapBase", 1},
                                                            {"interpTap_1.secondTapBase2", 0},
                                                            {"interpTap_2.secondTapBase", 1},
                                                            {"interpTap_2.secondTapBase2", 0}}};

constexpr int16_t indexOf(const char* instance, const char* member) {
    return coefficientIndex(kCoefficients, instance, member);
}
constexpr CoefficientPair pairOf(const char* instance, const char* member) {
    return pairIndex(kCoefficients, instance, member);
}
constexpr int16_t offsetOf(const char* instance, const char* member) {
    return delayOffsetIndex(kDelayOffsets, instance, member);
}
consteval int16_t at(const char* instance, const char* member) {
    return indexOf(instance, member);
}
consteval CoefficientPair pairAt(const char* instance, const char* member) {
    return pairOf(instance, member);
}

constexpr WrapperIndex kWrapper = wrapperIndex(kCoefficients);

// Positions of everything one channel needs, so that writeLine() and readLine() serve both
// channels with the same code.
struct LineIndex {
    int16_t feedback, input;
    DcBlockerIndex dc;
    int16_t write, writeGain;
    InterpTapIndex tap;
    int16_t wetGain, dry, wet;
    ShelfPairIndex shelf;
};

// The two mixes use the same member names for different roles: in the input mix, gain is the
// feedback and gain2 the input, while in the output mix, gain is the dry signal and gain2 the wet.
// The braces fill the structures by position, so the order has to follow the field order.
constexpr LineIndex lineIndex(const char* inputMix, const char* dc, const char* write, const char* tap,
                              const char* wetGain, const char* mix, const char* shelf) {
    return {indexOf(inputMix, "gain"),
            indexOf(inputMix, "gain2"),
            dcBlockerIndex(kCoefficients, dc),
            offsetOf(write, "writePosition"),
            indexOf(write, "gain"),
            {pairOf(tap, "gain"), indexOf(tap, "offset"), indexOf(tap, "offsetLow"), indexOf(tap, "offset2"),
             indexOf(tap, "offset2Low"), indexOf(tap, "gain2"), offsetOf(tap, "secondTapBase"),
             offsetOf(tap, "secondTapBase2")},
            indexOf(wetGain, "gain"),
            indexOf(mix, "gain"),
            indexOf(mix, "gain2"),
            shelfPairIndex(kCoefficients, shelf)};
}

constexpr LineIndex kLeft =
    lineIndex("mix_1", "dcBlocker_1", "delayWrite_1", "interpTap_1", "gain_1", "mix_3", "shelfPair_1");
constexpr LineIndex kRight =
    lineIndex("mix_2", "dcBlocker_2", "delayWrite_2", "interpTap_2", "gain_2", "mix_4", "shelfPair_2");

// Signal registers of one channel. isSilent() has to cover each of them, since isIdle() relies on
// it to tell when nothing is left to play.
struct Line {
    int32_t integrator = 0;
    int32_t wet = 0;       // also the feedback source
    ShelfPairState shelf;  // x1 is the dry/wet mix output

    bool isSilent() const { return (integrator | wet | shelf.x1 | shelf.u1 | shelf.y1) == 0; }
};

// Without a pre-filter the DC blocker's output goes to the line at scale 4.
template <class Context>
void writeLine(const CoefficientBlock& b, const LineIndex& k, Line& s, DelayMemory& memory, int32_t x) {
    // s.wet was stored by readLine() in the previous frame, which closes the feedback loop. The DC
    // blocker comes after this sum and so lies inside the loop, where it keeps an offset from
    // building up with each pass.
    const Signal24 u = sat(q7(b, k.input, x) + q7(b, k.feedback, s.wet));
    const Signal24 d = dcBlocker(b, k.dc, s.integrator, u);
    delayWrite<Context>(memory, delayOffset(b, k.write), sat(q5(b, k.writeGain, d)));
}

Signal24 readLine(const CoefficientBlock& b, const LineIndex& k, Line& s, const DelayMemory& memory, int32_t m,
                  int32_t dry) {
    // The wet gain is applied before the value is stored, so setting it to 0 also stops the
    // feedback and not just the audible wet signal.
    s.wet = sat(q5(b, k.wetGain, interpTap(b, memory, k.tap, m)));
    return shelfPair(b, k.shelf, s.shelf, sat(q7(b, k.dry, dry) + q7(b, k.wet, s.wet)));
}

// The stepped modulation: the LFO, the step clock with its held value and the two smoothers.
struct Stepper {
    int32_t phase = 0;
    int32_t clock = 0;  // e
    int32_t held = 0;   // hv
    int32_t left = 0;   // m1
    int32_t right = 0;  // m2

    // Advances every control register and returns the squared modulations of the two taps.
    std::array<int32_t, 2> advance(const CoefficientBlock& b) {
        // The LFO advances on each call, whether or not the clock fires, so the clock rate decides
        // how often the LFO is sampled but not how fast it runs.
        phase = lfoPhase(phase, coef(b, at("lfo_1", "unity")), coef(b, at("lfo_1", "rate")),
                         b.coefficients[at("lfo_1", "rateLow")]);
        const Signal24 e0 = lfoPhase(clock, coef(b, at("envelope_1", "gain")), coef(b, at("envelope_1", "offset")),
                                     b.coefficients[at("envelope_1", "offsetLow")]);
        // With a positive gain2 the test depends only on the sign of the advanced count.
        const int64_t z = static_cast<int64_t>(coef(b, at("envelope_1", "gain2"))) * e0;
        // The clock fires on the first sample its count is not negative: it samples the LFO and restarts.
        if (z >= 0) {
            // The scale is in 32nds, so the default gain of 32 takes over the LFO phase unchanged.
            held = sat((coef(b, at("lfo_1", "gain")) * static_cast<int64_t>(phase)) >> 5);
            // -64 << 17 is -8388608, the lowest 24-bit value, so the count has half of the 24-bit
            // range to climb before it fires again. A larger envelope_1 offset makes the climb
            // shorter and the steps quicker.
            clock = sat(static_cast<int64_t>(coef(b, at("const_1", "value"))) << 17);
        } else {
            // A gain of 32 keeps the held value exactly. Anything smaller would let it decay
            // between steps: with 31, a held 3200 would become 3100 after one frame.
            held = sat((coef(b, at("envelope_2", "gain")) * static_cast<int64_t>(held)) >> 5);
            clock = e0;
        }
        // A one-pole smoother: each jump of the held value turns into a short glide, so the tap
        // does not leap to its new position.
        left = sat(w15(b, pairAt("control_1", "b0"), sat(mag7(b, at("control_1", "gain"), held))) +
                   w15(b, pairAt("control_1", "a1"), left));
        // The right channel uses the same held value moved around the 24-bit circle. An offset
        // pair of 64 and 0 gives 64 << 17 = 8388608, half a turn, and the low byte adds steps 256
        // times finer. wrap24 keeps the shift cyclic.
        const Signal24 shifted = wrap24(q5(b, at("control_2", "gain"), held) +
                                        (static_cast<int64_t>(b.coefficients[at("control_2", "offset")]) << 17) +
                                        (static_cast<int64_t>(b.coefficients[at("control_2", "offsetLow")]) << 9));
        const Signal24 c2 = sat(mag7(b, at("control_2", "gain2"), shifted));
        right = sat(w15(b, pairAt("control_2", "b0"), c2) + w15(b, pairAt("control_2", "a1"), right));
        // Squaring removes the sign, so the polarity of the smoothed value does not matter and the
        // sweep runs one way from the tap's base.
        return {sat(m24(left, left)), sat(m24(right, right))};
    }
};

class Program final : public DirectRunProgram<Program> {
public:
    static std::unique_ptr<InsertionProgram> create() { return std::make_unique<Program>(); }

    void process(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory, uint64_t packedInput) override {
        sample<SingleSample>(out, b, memory, packedInput);
    }

    // Computes one frame. Writing has to come before reading because readLine() replaces the wet
    // value that writeLine() feeds back. The left channel is delayed one frame at the input and
    // the right one at the output, which keeps them aligned.
    template <class Context>
    [[gnu::always_inline]] void sample(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory,
                                       uint64_t packedInput) {
        const Signal24 r = wrapperInput(b, kWrapper.right, rightInput(packedInput));
        const Signal24 nextLeft = wrapperInput(b, kWrapper.left, leftInput(packedInput));
        writeLine<Context>(b, kLeft, left_, memory, leftIn_);
        writeLine<Context>(b, kRight, right_, memory, r);
        const auto m = stepper_.advance(b);
        out[0] = wrapperOutput(b, kWrapper.left, readLine(b, kLeft, left_, memory, m[0], leftIn_));
        // shelf.y1 is still the right result of the previous frame here; the readLine() call below
        // overwrites it, so these two lines cannot be swapped.
        out[1] = wrapperOutput(b, kWrapper.right, right_.shelf.y1);
        readLine(b, kRight, right_, memory, m[1], r);
        leftIn_ = nextLeft;
    }

    // stepper_ is left out because its registers keep moving without input and would prevent the
    // idle state. nonZeroCount covers sound that is still inside the lines.
    bool isIdle(const DelayMemory& memory, uint64_t packedInput) const override {
        return packedInput == 0 && leftIn_ == 0 && left_.isSilent() && right_.isSilent() && memory.nonZeroCount == 0;
    }

    // Advances only the modulation and drops its result, so the step pattern keeps its timing
    // until sound returns.
    void processSilence(int32_t out[2], const CoefficientBlock& b, DelayMemory&) override {
        stepper_.advance(b);
        writeIdleOutputs(out, b, kWrapper);
    }

    // stepper_ is deliberately not cleared, so the sweep continues where it was. The signal
    // registers are listed one by one, so a new one must be added here as well as to the idle
    // test.
    void reset() override {
        leftIn_ = 0;
        left_ = {};
        right_ = {};
    }

private:
    Stepper stepper_;  // control registers
    int32_t leftIn_ = 0;
    Line left_;
    Line right_;
};

constexpr TapStepIndex kTaps = tapStepIndex(kCoefficients);
constexpr std::array kShelves = {kLeft.shelf, kRight.shelf};

// A tap change: both mixes' wet inputs and the wet path muted, the change, the wet path back, the balance rerun.
template <size_t N>
constexpr auto tapChange(const std::array<CoefficientStep, N>& change) {
    // The mutes overwrite the wet gains of both mixes, and the balance group G1 sets them again
    // from P16. The 1 must follow that group if it moves.
    return join(wetMixMuteSteps(kTaps), wetGainSteps(kTaps, 0), change, wetGainSteps(kTaps, 32),
                group(loadAndCall(P(16), 1)));
}

// Positions are group numbers, so the 9 given to highGainSteps is the level group G9. The phase
// difference in G5 is ramped without muting, as its effect passes through the right smoother
// before it reaches the tap. LFO rate and step rate read the same table, 183, so equal values of
// P2 and P6 select the same entry.
constexpr auto kSteps =
    stepProgram(tapChange(preDelaySteps(kTaps)),                                                 // G0: P1 pre-delay
                balanceSteps(kTaps),                                                             // G1: P16 balance
                group(ramp16FromTable(pairAt("lfo_1", "rate"), 183)),                            // G2: P2 rate
                tapChange(depthSteps(kTaps, true)),                                              // G3: P3 depth
                group(rampFromTable(kLeft.feedback, 214), rampFromTable(kRight.feedback, 214)),  // G4: P4 feedback
                group(ramp16FromTable(pairAt("control_2", "offset"), 213)),   // G5: P5 phase difference
                group(ramp16FromTable(pairAt("envelope_1", "offset"), 183)),  // G6: P6 step rate
                lowGainSteps(kShelves),                                       // G7: P17
                highGainSteps(kWrapper, kShelves, 9),                         // G8: P18
                levelSteps(kWrapper));                                        // G9: P20

// The last argument is the group to run, which need not follow the parameter number: P2 runs G2,
// but P16 runs G1.
constexpr auto kParameters = parameters(
    std::array{NumberedParameter{1, parameter(0, 127, 10, 0)}, NumberedParameter{2, parameter(0, 127, 5, 2)},
               NumberedParameter{3, parameter(0, 127, 95, 3)}, NumberedParameter{4, parameter(0, 127, 79, 4)},
               NumberedParameter{5, parameter(0, 127, 90, 5)}, NumberedParameter{6, parameter(0, 127, 54, 6)},
               NumberedParameter{16, parameter(0, 127, 64, 1)}, NumberedParameter{17, parameter(0, 127, 64, 7)},
               NumberedParameter{18, parameter(0, 127, 64, 8)}, NumberedParameter{20, parameter(0, 127, 96, 9)}});

}  // namespace

// The empty braces stand where the stereo flanger passes its operand table, as no group here
// chooses another by value. -1 is passed where the rotary type names its init group.
constexpr InsertionTypeDescriptor descriptor =
    describe(0x01, 0x24, "Step Flanger", kCoefficients, kDelayOffsets, kParameters, kSteps.steps, kSteps.groups, {}, -1,
             &Program::create);

}  // namespace gs88::insertion_types::type_0124_Step_Flanger
