/*
 * Computes a stereo modulated delay in which each channel mixes its input with its own wet
 * feedback, filters and writes it, then reads it back through a moving tap. One LFO phase drives
 * both taps, the right one through a scaled and shifted copy. Both lines are written before either
 * tap is read, and each line's wet value waits in its state for the next call's write. Coefficient
 * positions are resolved from the shared name table at compile time, so one graph serves both
 * twins.
 */
#include "synth/gs88/insertion_types/flanger_chorus.hpp"

namespace gs88::insertion_types::flanger_chorus {
namespace {

constexpr int16_t indexOf(const char* instance, const char* member) {
    return coefficientIndex(kNames, instance, member);
}
constexpr CoefficientPair pairOf(const char* instance, const char* member) {
    return pairIndex(kNames, instance, member);
}
constexpr int16_t offsetOf(const char* instance, const char* member) {
    return delayOffsetIndex(kDelayOffsets, instance, member);
}
// Being consteval, the name search cannot reach the per-sample code; each use there becomes a
// plain constant.
consteval int16_t at(const char* instance, const char* member) {
    return indexOf(instance, member);
}

constexpr WrapperIndex kWrapper = wrapperIndex(kNames);

struct LineIndex {
    int16_t feedback, input;  // the input mix: feedback gain and input gain
    DcBlockerIndex dc;
    int16_t b0, b1, a1;  // the pre-filter
    int16_t write, writeGain;
    InterpTapIndex tap;
    int16_t wetGain;
    int16_t dry, wet;
    ShelfPairIndex shelf;
};

// The values are listed in LineIndex's member order. Nearly all are int16_t, so two swapped
// entries would still compile and silently exchange coefficients.
constexpr LineIndex lineIndex(const char* inputMix, const char* dc, const char* filter, const char* write,
                              const char* tap, const char* wetGain, const char* mix, const char* shelf) {
    return {indexOf(inputMix, "gain"),
            indexOf(inputMix, "gain2"),
            dcBlockerIndex(kNames, dc),
            indexOf(filter, "b0"),
            indexOf(filter, "b1"),
            indexOf(filter, "a1"),
            offsetOf(write, "writePosition"),
            indexOf(write, "gain"),
            {pairOf(tap, "gain"), indexOf(tap, "offset"), indexOf(tap, "offsetLow"), indexOf(tap, "offset2"),
             indexOf(tap, "offset2Low"), indexOf(tap, "gain2"), offsetOf(tap, "secondTapBase"),
             offsetOf(tap, "secondTapBase2")},
            indexOf(wetGain, "gain"),
            indexOf(mix, "gain"),
            indexOf(mix, "gain2"),
            shelfPairIndex(kNames, shelf)};
}

constexpr LineIndex kLeft =
    lineIndex("mix_1", "dcBlocker_1", "iir1_1", "delayWrite_1", "interpTap_1", "gain_1", "mix_3", "shelfPair_1");
constexpr LineIndex kRight =
    lineIndex("mix_2", "dcBlocker_2", "iir1_2", "delayWrite_2", "interpTap_2", "gain_2", "mix_4", "shelfPair_2");

using Line = FlangerChorusProgram::Line;

// Input mix with feedback, DC blocker and pre-filter, written to the line.
template <class Context>
void writeLine(const CoefficientBlock& b, const LineIndex& k, Line& s, DelayMemory& memory, int32_t x) {
    // s.wet still holds the previous call's tap, because readLine runs after both writes.
    const Signal24 u = sat(q7(b, k.input, x) + q7(b, k.feedback, s.wet));
    const Signal24 d = dcBlocker(b, k.dc, s.integrator, u);
    const Signal24 f = sat(q7(b, k.b0, d) + q7(b, k.b1, s.dcOut) + q7(b, k.a1, s.filtered));
    // The histories move on only after f is computed, since f needs the previous d and the
    // previous f.
    s.dcOut = d;
    s.filtered = f;
    // The write gain acts behind the filter, so ramping it to 0 mutes the line's input while the
    // filter's state keeps running.
    delayWrite<Context>(memory, delayOffset(b, k.write), sat(q7(b, k.writeGain, f)));
}

// Tap, wet gain, dry/wet mix and shelf.
Signal24 readLine(const CoefficientBlock& b, const LineIndex& k, Line& s, const DelayMemory& memory, int32_t m,
                  int32_t dry) {
    // The wet value is stored before the dry mix and the shelf, so neither enters the feedback.
    s.wet = sat(q5(b, k.wetGain, interpTap(b, memory, k.tap, m)));
    return shelfPair(b, k.shelf, s.shelf, sat(q7(b, k.dry, dry) + q7(b, k.wet, s.wet)));
}

// One channel's modulation: the triangle weighted by one gain and its square by another.
Signal24 modulation(const CoefficientBlock& b, int16_t triangleGain, int16_t squaredGain, int32_t t) {
    // With weights 0 and 32 only the square moves the tap; with 32 and 0 only the triangle does.
    return sat(q5(b, triangleGain, t) + q5(b, squaredGain, sat(m24(t, t))));
}

Signal24 nextPhase(const CoefficientBlock& b, int32_t p) {
    return lfoPhase(p, coef(b, at("lfo_1", "unity")), coef(b, at("lfo_1", "rate")),
                    b.coefficients[at("lfo_1", "rateLow")]);
}

}  // namespace

template <class Context>
[[gnu::always_inline]] inline void FlangerChorusProgram::sample(int32_t out[2], const CoefficientBlock& b,
                                                                DelayMemory& memory, uint64_t packedInput) {
    const Signal24 r = wrapperInput(b, kWrapper.right, rightInput(packedInput));
    // The left input is held for one call while the right is used at once; the right output is
    // held instead, so both channels come out one call late.
    const Signal24 nextLeft = wrapperInput(b, kWrapper.left, leftInput(packedInput));
    writeLine<Context>(b, kLeft, left_, memory, leftIn_);
    writeLine<Context>(b, kRight, right_, memory, r);
    phase_ = nextPhase(b, phase_);
    const Signal24 t1 = sat(mag7(b, at("lfo_1", "gain"), phase_));
    // For the right phase below, offset 64 with offsetLow 0 adds 64 * 2^17 = 8388608, half of the
    // 24-bit cycle. The sum wraps because a phase is cyclic; saturation would hold it at the
    // limit.
    const Signal24 mA = modulation(b, at("lfo_1", "gain2"), at("lfo_1", "gain3"), t1);
    // The right channel's phase: scaled and shifted by the unsigned offset pair.
    const Signal24 p2 = wrap24(q5(b, at("lfo_1", "gain4"), phase_) +
                               (static_cast<int64_t>(b.coefficients[at("lfo_1", "offset")]) << 17) +
                               (static_cast<int64_t>(b.coefficients[at("lfo_1", "offsetLow")]) << 9));
    const Signal24 t2 = sat(mag7(b, at("lfo_1", "gain5"), p2));
    const Signal24 mB = modulation(b, at("lfo_1", "gain6"), at("lfo_1", "gain7"), t2);
    out[0] = wrapperOutput(b, kWrapper.left, readLine(b, kLeft, left_, memory, mA, leftIn_));
    // This must come before the right readLine, which replaces y1 with this call's result.
    out[1] = wrapperOutput(b, kWrapper.right, right_.shelf.y1);
    readLine(b, kRight, right_, memory, mB, r);
    leftIn_ = nextLeft;
}

void FlangerChorusProgram::process(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory,
                                   uint64_t packedInput) {
    sample<SingleSample>(out, b, memory, packedInput);
}

// The delay memory must be empty too, as a tail can remain there after the registers reach zero.
// The phase is not tested, since it moves even in silence.
bool FlangerChorusProgram::isIdle(const DelayMemory& memory, uint64_t packedInput) const {
    return packedInput == 0 && leftIn_ == 0 && left_.isSilent() && right_.isSilent() && memory.nonZeroCount == 0;
}

// Only the LFO advances, so the sweep is where it would have been when sound returns.
void FlangerChorusProgram::processSilence(int32_t out[2], const CoefficientBlock& b, DelayMemory&) {
    phase_ = nextPhase(b, phase_);
    writeIdleOutputs(out, b, kWrapper);
}

// phase_ keeps its value, so the sweep continues across a reset; the delay memory is not touched
// here.
void FlangerChorusProgram::reset() {
    leftIn_ = 0;
    left_ = {};
    right_ = {};
}

}  // namespace gs88::insertion_types::flanger_chorus

// Matches the header's extern template declaration and stands after sample's definition, so the
// run loop can take that body inline.
template class gs88::DirectRunProgram<gs88::insertion_types::flanger_chorus::FlangerChorusProgram>;
