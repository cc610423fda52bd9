/*
 * Computes one stereo sample per call: a single LFO is shaped into a wave and smoothed, one gain
 * per channel is drawn from it, and each channel passes a DC blocker, its gain, a mix and a shelf
 * pair. modulate() must run once per sample, since it advances the phase and the smoothed wave
 * that both channels share. The left input waits one sample in leftIn_ and the right result waits
 * one in rightShelf_.y1, so both channels come out equally late. In silence the LFO and the left
 * output path keep running.
 */
#include "synth/gs88/insertion_types/tremolo_auto_pan.hpp"

namespace gs88::insertion_types::tremolo_auto_pan {
namespace {

consteval int16_t at(const char* instance, const char* member) {
    return coefficientIndex(kNames, instance, member);
}
consteval CoefficientPair pairAt(const char* instance, const char* member) {
    return pairIndex(kNames, instance, member);
}

constexpr WrapperIndex kWrapper = wrapperIndex(kNames);
constexpr DcBlockerIndex kLeftDc = dcBlockerIndex(kNames, "dcBlocker_1");
constexpr ShelfPairIndex kLeftShelf = shelfPairIndex(kNames, "shelfPair_1");
constexpr ShelfPairIndex kRightShelf = shelfPairIndex(kNames, "shelfPair_2");

int64_t topByte(int32_t c) {
    return static_cast<int64_t>(c) << 17;
}

// The five waveforms (square, sine-like, triangle, rising and falling ramp) weighted by the gains the waveform
// parameter loads.
int32_t waveform(const CoefficientBlock& b, int32_t p) {
    const Signal24 t = sat(mag7(b, at("lfo_1", "gain2"), p));
    // This sum has to wrap, not saturate: the offset of 64 is 2^23, half a turn, so a phase of
    // 2^22 becomes -2^22.
    const Signal24 s =
        wrap24(q5(b, at("lfo_1", "gain"), p) + (static_cast<int64_t>(b.coefficients[at("lfo_1", "offset")]) << 17));
    const Signal24 q = sat(m24(s, t));
    // Only the sign of q matters here, and zero counts as high. With gain4 at -128 a negative q
    // therefore selects value2.
    const bool high = static_cast<int64_t>(coef(b, at("lfo_1", "gain4"))) * q >= 0;
    const Signal24 square = sat(topByte(coef(b, high ? at("lfo_1", "value2") : at("lfo_1", "value"))));
    const Signal24 triangle = sat(
        q5(b, at("lfo_1", "gain5"), sat(q5(b, at("lfo_1", "gain3"), t) + topByte(coef(b, at("lfo_1", "offset2"))))));
    return sat(q5(b, at("lfo_1", "gain7"), square) + q5(b, at("lfo_1", "gain11"), sat(q5(b, at("lfo_1", "gain4"), q))) +
               q5(b, at("lfo_1", "gain10"), triangle) + q5(b, at("lfo_1", "gain8"), p) +
               q5(b, at("lfo_1", "gain9"), sat(q7(b, at("lfo_1", "gain6"), p))));
}

// Turns the bipolar wave e into a gain in two linear steps. With scale 64, centre 32, depth 87 and
// offset 20, a wave at its bottom gives 20/64, about 0.31, and one at its top 87/128 + 20/64,
// about 0.99.
int32_t channelGain(const CoefficientBlock& b, int16_t depth, int16_t scale, int16_t centre, int16_t offset,
                    int32_t e) {
    return sat(q7(b, depth, sat(q7(b, scale, e) + topByte(coef(b, centre)))) + topByte(coef(b, offset)));
}

}  // namespace

TremoloAutoPanProgram::Gains TremoloAutoPanProgram::modulate(const CoefficientBlock& b) {
    phase_ = lfoPhase(phase_, coef(b, at("lfo_1", "unity")), coef(b, at("lfo_1", "rate")),
                      b.coefficients[at("lfo_1", "rateLow")]);
    smoothed_ = sat(w15(b, pairAt("lfo_1", "b0"), waveform(b, phase_)) + w15(b, pairAt("lfo_1", "a1"), smoothed_));
    return {channelGain(b, at("lfo_1", "gain14"), at("lfo_1", "gain12"), at("lfo_1", "offset3"), at("lfo_1", "offset5"),
                        smoothed_),
            channelGain(b, at("lfo_1", "gain15"), at("lfo_1", "gain13"), at("lfo_1", "offset4"), at("lfo_1", "offset6"),
                        smoothed_)};
}

Signal24 TremoloAutoPanProgram::leftOutput(const CoefficientBlock& b, int32_t d1, const Gains& g) {
    const Signal24 modulated = sat(m24(g.left, d1) + q7(b, at("vca_1", "coefficient"), g.right));
    const Signal24 m1 = sat(q7(b, at("mix_1", "gain"), d1) + q7(b, at("mix_1", "gain2"), modulated));
    return wrapperOutput(b, kWrapper.left, shelfPair(b, kLeftShelf, leftShelf_, m1));
}

void TremoloAutoPanProgram::process(int32_t out[2], const CoefficientBlock& b, DelayMemory&, uint64_t packedInput) {
    const Signal24 r = wrapperInput(b, kWrapper.right, rightInput(packedInput));
    const Signal24 nextLeft = wrapperInput(b, kWrapper.left, leftInput(packedInput));
    const Gains g = modulate(b);
    const Signal24 d1 = dcBlocker(b, kLeftDc, leftIntegrator_, sat(q7(b, at("gain_1", "gain"), leftIn_)));
    out[0] = leftOutput(b, d1, g);
    // Must be read before shelfPair() below replaces y1, as this is the right result of the
    // previous call.
    out[1] = wrapperOutput(b, kWrapper.right, rightShelf_.y1);
    // In this instance gain is the pair and gain2 the scale-4 term.
    const Signal24 d2 = sat(q5(b, at("dcBlocker_2", "gain2"), rightIntegrator_) +
                            w15(b, pairAt("dcBlocker_2", "gain"), q7(b, at("gain_2", "gain"), r)));
    // The pair k of -1 and -128 is -128/32768, so each sample takes 1/256 of d2 off the integrator
    // until a constant input is cancelled. d2 has to be formed from the old value first.
    rightIntegrator_ =
        sat(w15(b, pairAt("dcBlocker_2", "k"), d2) + q5(b, at("dcBlocker_2", "unity"), rightIntegrator_));
    const Signal24 m2 = sat(q7(b, at("mix_2", "gain"), d2) + q7(b, at("mix_2", "gain2"), sat(m24(g.right, d2))));
    shelfPair(b, kRightShelf, rightShelf_, m2);
    leftIn_ = nextLeft;
}

bool TremoloAutoPanProgram::isIdle(const DelayMemory&, uint64_t packedInput) const {
    // The OR is zero only if each register is zero. The phase, the smoothed wave and the left
    // shelf are left out because processSilence() goes on advancing them.
    return packedInput == 0 &&
           (leftIn_ | leftIntegrator_ | rightIntegrator_ | rightShelf_.x1 | rightShelf_.u1 | rightShelf_.y1) == 0;
}

void TremoloAutoPanProgram::processSilence(int32_t out[2], const CoefficientBlock& b, DelayMemory&) {
    out[0] = leftOutput(b, 0, modulate(b));
    out[1] = wrapperIdleOutput(b, kWrapper.right);
}

void TremoloAutoPanProgram::reset() {
    // The LFO and the left shelf are not cleared, so the modulation carries on through a reset.
    leftIn_ = 0;
    leftIntegrator_ = 0;
    rightIntegrator_ = 0;
    rightShelf_ = {};
}

}  // namespace gs88::insertion_types::tremolo_auto_pan
