/*
 * Steps an LFO, blends five waves derived from its phase, smooths the blend and scales it into one
 * amplitude per channel. advance() does all of this in a fixed order and has to be called once per
 * sample, in silence too, or the modulation falls behind. The coefficient positions come from a
 * TremoloWaveIndex that tremoloWaveIndex() builds by name. It is passed as a template reference
 * argument, so it must be an object with static storage.
 */
#pragma once
// The blended tremolo of Rhodes Multi: one LFO whose sawtooth, triangle, rounded wave, ramp and sign-selected
// square are weighted into one wave, smoothed, and turned into separate left and right amplitudes.

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "synth/gs88/insertion_types/insertion_blocks.hpp"

namespace gs88 {

struct TremoloWaveIndex {
    int16_t unity, rate, rateLow, offset, gain, gain2, gain3, offset2, gain4, gain5, value, value2, gain6;
    // blend() uses these by position, so this order and the order of its sum must change together.
    std::array<int16_t, 5> weights;  // gain7 (square), gain11 (ramp), gain10 (triangle), gain8 (saw), gain9 (saw)
    CoefficientPair b0, a1;
    int16_t gain12, gain13, offset3, offset4, offset5, gain14, offset6, gain15;
};

// The result is filled by position. Most members share one type, so two swapped entries would
// still compile and read the wrong coefficients.
constexpr TremoloWaveIndex tremoloWaveIndex(std::span<const CoefficientEntry> t, std::string_view lfo) {
    auto at = [&](std::string_view member) { return coefficientIndex(t, lfo, member); };
    return {at("unity"),
            at("rate"),
            at("rateLow"),
            at("offset"),
            at("gain"),
            at("gain2"),
            at("gain3"),
            at("offset2"),
            at("gain4"),
            at("gain5"),
            at("value"),
            at("value2"),
            at("gain6"),
            {at("gain7"), at("gain11"), at("gain10"), at("gain8"), at("gain9")},
            pairIndex(t, lfo, "b0"),
            pairIndex(t, lfo, "a1"),
            at("gain12"),
            at("gain13"),
            at("offset3"),
            at("offset4"),
            at("offset5"),
            at("gain14"),
            at("offset6"),
            at("gain15")};
}

struct TremoloAmplitudes {
    int32_t left, right;
};

// The phase and the smoothed wave sw are both free-running.
class TremoloWave {
public:
    // Inline in each of a program's sample forms and its silence, as in one.
    template <const TremoloWaveIndex& K>
    [[gnu::always_inline]] TremoloAmplitudes advance(const CoefficientBlock& b) {
        // The phase moves first, so the blend on the next line already uses this sample's phase.
        phase_ = lfoPhase(phase_, coef(b, K.unity), coef(b, K.rate), b.coefficients[K.rateLow]);
        smoothed_ = sat(w15(b, K.b0, blend<K>(b)) + w15(b, K.a1, smoothed_));
        return {amplitude(b, K.offset5, K.gain14, K.offset3, K.gain12),
                amplitude(b, K.offset6, K.gain15, K.offset4, K.gain13)};
    }

    int32_t phase() const { return phase_; }
    int32_t smoothed() const { return smoothed_; }

private:
    static int64_t offset17(const CoefficientBlock& b, int16_t i) { return static_cast<int64_t>(coef(b, i)) << 17; }

    template <const TremoloWaveIndex& K>
    Signal24 blend(const CoefficientBlock& b) const {
        // Wraps on purpose: an offset of 64 adds 2^23, half a turn.
        const Signal24 shifted = wrap24(((coef(b, K.gain) * int64_t{phase_}) >> 5) + offset17(b, K.offset));
        // At the lowest phase, -2^23, a gain2 of -128 gives a magnitude of 2^23, one above the
        // largest sample, hence the clamp.
        const auto t = static_cast<int32_t>(std::min<int64_t>(mag7(b, K.gain2, phase_), kSampleMax));
        // The shifted phase times the magnitude makes one parabola per half turn, with opposite
        // signs, which approximates a sine.
        const Signal24 pt = sat(m24(shifted, t));
        const Signal24 square = signSelectedLevel(b, K.gain4, K.value, K.value2, pt);
        const Signal24 ramp = sat((coef(b, K.gain4) * int64_t{pt}) >> 5);
        const Signal24 triangle = sat(q5(b, K.gain5, sat(offset17(b, K.offset2) + q5(b, K.gain3, t))));
        const Signal24 saw = sat(q7(b, K.gain6, phase_));
        return sat(q5(b, K.weights[0], square) + q5(b, K.weights[1], ramp) + q5(b, K.weights[2], triangle) +
                   q5(b, K.weights[3], phase_) + q5(b, K.weights[4], saw));
    }

    Signal24 amplitude(const CoefficientBlock& b, int16_t outerOffset, int16_t outerGain, int16_t innerOffset,
                       int16_t innerGain) const {
        // Reads the wave that advance() has just smoothed. An inner gain of 64 with an offset of
        // 32 maps -1..1 to 0..1 before the outer pair sets depth and floor.
        const Signal24 inner = sat(offset17(b, innerOffset) + q7(b, innerGain, smoothed_));
        return sat(offset17(b, outerOffset) + q7(b, outerGain, inner));
    }

    int32_t phase_ = 0;
    int32_t smoothed_ = 0;
};

}  // namespace gs88
