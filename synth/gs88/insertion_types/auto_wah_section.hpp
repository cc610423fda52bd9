#pragma once
// The auto wah of the parallel types: an envelope follower on a band-limited copy of the input and a triangle LFO
// steer, through two shaping curves and a smoothing filter, the centre frequency and damping of a resonant
// state-variable filter swept by signal-as-coefficient products. The envelope, the LFO and the smoothed control
// run freely; the filter is the signal path. The coefficient numbers come from each type's own table.

#include <cstdint>
#include <span>
#include <string_view>
#include <tuple>

#include "synth/gs88/insertion_types/closing_steps.hpp"
#include "synth/gs88/insertion_types/drive_section.hpp"
#include "synth/gs88/insertion_types/insertion_blocks.hpp"

namespace gs88 {

struct AutoWahNames {
    std::string_view band1, band2;  // the detector's two first-order sections
    std::string_view detectorGain;  // a two-stage gain chain
    std::string_view rectifier, envelope, lfo;
    std::string_view envelopeCurve, frequencyCurve;
    std::string_view smoothing;
    std::string_view dampingGain, damping1, damping2, dampingScale;
    std::string_view filter;
    std::string_view outputMix;
};

struct AutoWahIndex {
    Iir1Index band1, band2;
    int16_t detectorGain, detectorGain2;
    int16_t rectifier;
    CoefficientPair attackTest, decay;
    int16_t attackMagnitude, attackOffset;
    CoefficientPair attack;
    int16_t unity, rate, rateLow, lfoGain;
    CoefficientPair lfoDepth;
    // The envelope curve.
    int16_t curveGain;
    CoefficientPair curveBend;
    int16_t curveLowGain, curveLowScale;
    CoefficientPair curveHighGain, curveHighOffset;
    // The frequency curve.
    int16_t freqOffset, freqOffset2, freqOffset3, freqOffset3Low, freqLfo, freqEnvelope;
    int16_t freqOffset4, freqGain3, freqOffset5, freqGain4, freqGain5, freqOffset6;
    CoefficientPair freqGain6, freqOffset7, freqGain7, freqOffset8;
    CoefficientPair smoothingA1, smoothingB0;
    int16_t dampingGain;
    CoefficientPair damping1Offset, damping1Gain;
    CoefficientPair damping2Offset;
    int16_t damping2Gain;
    CoefficientPair dampingScale;
    int16_t filterGain, filterGain2;
    CoefficientPair filterGain3;
    int16_t filterGain4, filterGain5, filterGain6;
    int16_t lowWeight, bandWeight;
};

constexpr AutoWahIndex autoWahIndex(std::span<const CoefficientEntry> t, const AutoWahNames& n) {
    auto at = [&](std::string_view instance, std::string_view member) { return coefficientIndex(t, instance, member); };
    auto pair = [&](std::string_view instance, std::string_view member) { return pairIndex(t, instance, member); };
    return {iir1Index(t, n.band1),
            iir1Index(t, n.band2),
            at(n.detectorGain, "gain"),
            at(n.detectorGain, "gain2"),
            at(n.rectifier, "gain"),
            pair(n.envelope, "gain"),
            pair(n.envelope, "gain2"),
            at(n.envelope, "gain3"),
            at(n.envelope, "offset"),
            pair(n.envelope, "gain4"),
            at(n.lfo, "unity"),
            at(n.lfo, "rate"),
            at(n.lfo, "rateLow"),
            at(n.lfo, "gain"),
            pair(n.lfo, "gain2"),
            at(n.envelopeCurve, "gain"),
            pair(n.envelopeCurve, "offset"),
            at(n.envelopeCurve, "gain2"),
            at(n.envelopeCurve, "gain3"),
            pair(n.envelopeCurve, "gain4"),
            pair(n.envelopeCurve, "offset2"),
            at(n.frequencyCurve, "offset"),
            at(n.frequencyCurve, "offset2"),
            at(n.frequencyCurve, "offset3"),
            at(n.frequencyCurve, "offset3Low"),
            at(n.frequencyCurve, "gain"),
            at(n.frequencyCurve, "gain2"),
            at(n.frequencyCurve, "offset4"),
            at(n.frequencyCurve, "gain3"),
            at(n.frequencyCurve, "offset5"),
            at(n.frequencyCurve, "gain4"),
            at(n.frequencyCurve, "gain5"),
            at(n.frequencyCurve, "offset6"),
            pair(n.frequencyCurve, "gain6"),
            pair(n.frequencyCurve, "offset7"),
            pair(n.frequencyCurve, "gain7"),
            pair(n.frequencyCurve, "offset8"),
            pair(n.smoothing, "a1"),
            pair(n.smoothing, "b0"),
            at(n.dampingGain, "gain"),
            pair(n.damping1, "offset"),
            pair(n.damping1, "gain"),
            pair(n.damping2, "offset"),
            at(n.damping2, "gain"),
            pair(n.dampingScale, "gain"),
            at(n.filter, "gain"),
            at(n.filter, "gain2"),
            pair(n.filter, "gain3"),
            at(n.filter, "gain4"),
            at(n.filter, "gain5"),
            at(n.filter, "gain6"),
            at(n.outputMix, "gain"),
            at(n.outputMix, "gain2")};
}

namespace auto_wah_detail {

// A 16-bit constant: the pair's value times 2^shift.
inline int64_t constantOf(const CoefficientBlock& b, CoefficientPair p, int shift) {
    return ((static_cast<int64_t>(coef(b, p.high)) << 8) + b.coefficients[p.low]) << shift;
}

inline int64_t byteConstant(const CoefficientBlock& b, int16_t i, int shift) {
    return static_cast<int64_t>(coef(b, i)) << shift;
}

}  // namespace auto_wah_detail

class AutoWahSection {
public:
    // The filter's mix w for the input x (the previous call's x is kept here).
    template <const AutoWahIndex& K>
    Signal24 run(const CoefficientBlock& b, int32_t x) {
        const Signal24 a = sat(q7(b, K.band1.b0, x) + q7(b, K.band1.b1, x1_) + q7(b, K.band1.a1, band1_));
        const Signal24 d = sat(q7(b, K.band2.b0, a) + q7(b, K.band2.b1, band1_) + q7(b, K.band2.a1, band2_));
        band1_ = a;
        band2_ = d;
        const Signal24 c = sat(q5(b, K.detectorGain2, sat(q5(b, K.detectorGain, d))));
        steer<K>(b, mag7(b, K.rectifier, c));
        const Signal24 g = sat(q5(b, K.dampingGain, f_));
        const Signal24 h = sat(auto_wah_detail::constantOf(b, K.damping1Offset, 9) + w15(b, K.damping1Gain, g));
        const Signal24 k = sat(auto_wah_detail::constantOf(b, K.damping2Offset, 9) + q5(b, K.damping2Gain, h));
        const Signal24 q = sat(w13(b, K.dampingScale, k));
        const Signal24 d1 =
            sat(q7(b, K.filterGain, x) + q7(b, K.filterGain2, x1_) + w15(b, K.filterGain3, filterBand_));
        const Signal24 d2 = sat(q7(b, K.filterGain4, filterLow_) + m24(q, d1));
        filterBand_ = sat(q5(b, K.filterGain5, filterBand_) + m24(f_, d2));
        filterLow_ = sat(q5(b, K.filterGain6, filterLow_) + m24(f_, filterBand_));
        x1_ = x;
        return sat(q5(b, K.bandWeight, filterBand_) + q7(b, K.lowWeight, filterLow_));
    }

    // The control registers alone, as a silent call moves them: the envelope decays on a rectified input of 0.
    template <const AutoWahIndex& K>
    void advance(const CoefficientBlock& b) {
        steer<K>(b, 0);
    }

    bool isSilent() const { return (x1_ | band1_ | band2_ | filterBand_ | filterLow_) == 0; }

    // Clears the signal registers; the envelope, the LFO and the smoothed control keep running.
    void reset() { x1_ = band1_ = band2_ = filterBand_ = filterLow_ = 0; }

    int32_t envelope() const { return envelope_; }
    int32_t control() const { return f_; }

private:
    // The control path on the rectified detector value r: envelope, LFO, the two curves and the smoothing.
    template <const AutoWahIndex& K>
    void steer(const CoefficientBlock& b, int64_t r) {
        using auto_wah_detail::byteConstant;
        using auto_wah_detail::constantOf;
        envelope_ = r + w15(b, K.attackTest, envelope_) < 0
                        ? sat(w15(b, K.decay, envelope_))
                        : sat(coef(b, K.attackOffset) + w13(b, K.attack, sat(mag7(b, K.attackMagnitude, envelope_))));
        phase_ = lfoPhase(phase_, coef(b, K.unity), coef(b, K.rate), b.coefficients[K.rateLow]);
        const Signal24 l = sat(w15(b, K.lfoDepth, sat(mag7(b, K.lfoGain, phase_))));
        const int32_t e = envelope_;
        const int32_t p = constantOf(b, K.curveBend, 7) + mag7(b, K.curveGain, e) < 0
                              ? sat(q5(b, K.curveLowScale, sat(q5(b, K.curveLowGain, e))))
                              : sat(constantOf(b, K.curveHighOffset, 7) + w15(b, K.curveHighGain, e));
        const int64_t offsets = byteConstant(b, K.freqOffset, 15) + byteConstant(b, K.freqOffset2, 15) +
                                byteConstant(b, K.freqOffset3, 15) +
                                (static_cast<int64_t>(b.coefficients[K.freqOffset3Low]) << 7);
        int32_t s = sat(offsets + q7(b, K.freqLfo, l) + q7(b, K.freqEnvelope, p));
        s = sat(byteConstant(b, K.freqOffset4, 17) + q5(b, K.freqGain3, s));
        s = sat(byteConstant(b, K.freqOffset5, 17) + q5(b, K.freqGain4, s));
        const int32_t u = mag7(b, K.freqGain5, s) + byteConstant(b, K.freqOffset6, 15) < 0
                              ? sat(w15(b, K.freqGain6, s) + constantOf(b, K.freqOffset7, 9))
                              : sat(w13(b, K.freqGain7, s) + constantOf(b, K.freqOffset8, 9));
        f_ = sat(w15(b, K.smoothingA1, f_) + w15(b, K.smoothingB0, u));
    }

    // Free-running.
    int32_t envelope_ = 0;
    int32_t phase_ = 0;
    int32_t f_ = 0;  // the smoothed frequency control
    // Signal registers.
    int32_t x1_ = 0;  // the previous input
    int32_t band1_ = 0;
    int32_t band2_ = 0;
    int32_t filterBand_ = 0;
    int32_t filterLow_ = 0;
};

}  // namespace gs88

namespace gs88::descriptor {

// The filter mode (P: 0 or 1): the wah's output muted, the filter's mix and the damping offset stage reloaded.
constexpr std::array<CoefficientStep, 5> wahModeSteps(std::span<const CoefficientEntry> t, const AutoWahNames& n,
                                                      int16_t muted) {
    return {rampTo(muted, 0), rampFromTable(coefficientIndex(t, n.outputMix, "gain2"), 9),
            rampFromTable(coefficientIndex(t, n.outputMix, "gain"), 8),
            rampFromTable(coefficientIndex(t, n.damping2, "gain"), 10),
            ramp16FromTable(pairIndex(t, n.damping2, "offset"), 11)};
}

// The two resonance groups the mode selects: with mode 0 the damping scale is unity and the resonance sets the
// filter's band feedback; with mode 1 the band feedback is -1 and the resonance sets the damping scale.
constexpr auto wahResonanceGroups(std::span<const CoefficientEntry> t, const AutoWahNames& n) {
    return std::tuple{
        group(set16(pairIndex(t, n.dampingScale, "gain"), 8192), ramp16FromTable(pairIndex(t, n.filter, "gain3"), 15)),
        group(set16(pairIndex(t, n.filter, "gain3"), 32768), ramp16FromTable(pairIndex(t, n.dampingScale, "gain"), 7))};
}

constexpr auto wahSensitivitySteps(std::span<const CoefficientEntry> t, const AutoWahNames& n) {
    return group(rampFromTable(coefficientIndex(t, n.detectorGain, "gain2"), 217));
}

constexpr auto wahManualSteps(std::span<const CoefficientEntry> t, const AutoWahNames& n) {
    return group(rampFromTable(coefficientIndex(t, n.frequencyCurve, "offset"), 217),
                 rampFromTable(coefficientIndex(t, n.frequencyCurve, "offset2"), 217));
}

// The LFO's rate and depth, and the polarity of the envelope's sweep.
constexpr auto wahLfoAndPolarityGroups(std::span<const CoefficientEntry> t, const AutoWahNames& n) {
    return std::tuple{group(ramp16FromTable(pairIndex(t, n.lfo, "rate"), 183)),
                      group(ramp16FromTable(pairIndex(t, n.lfo, "gain2"), 180)),
                      group(rampFromTable(coefficientIndex(t, n.frequencyCurve, "gain2"), 13),
                            ramp16FromTable(pairIndex(t, n.frequencyCurve, "offset3"), 14),
                            rampFromTable(coefficientIndex(t, n.frequencyCurve, "gain"), 12))};
}

}  // namespace gs88::descriptor
