#pragma once
// The two-voice modulated taps of the pair types: one LFO whose triangle (and its square) sweeps a left tap and,
// half a turn away, a right tap, both reading one delay line; and the step pieces that move such taps. Index records
// come from each type's own coefficient and delay tables.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "synth/gs88/insertion_types/closing_steps.hpp"
#include "synth/gs88/insertion_types/insertion_blocks.hpp"

namespace gs88 {

// lfo_1 with two outputs: gain, gain2, gain3 shape the left modulation, gain4, offset, gain5, gain6, gain7 the right.
struct ChorusLfoIndex {
    int16_t unity, rate, rateLow;
    int16_t gain, gain2, gain3;
    int16_t gain4, offset, gain5, gain6, gain7;
};

constexpr ChorusLfoIndex chorusLfoIndex(std::span<const CoefficientEntry> t) {
    auto at = [&](std::string_view member) { return coefficientIndex(t, "lfo_1", member); };
    return {at("unity"), at("rate"),   at("rateLow"), at("gain"),  at("gain2"), at("gain3"),
            at("gain4"), at("offset"), at("gain5"),   at("gain6"), at("gain7")};
}

inline Signal24 advanceLfo(const CoefficientBlock& b, const ChorusLfoIndex& k, int32_t phase) {
    return lfoPhase(phase, coef(b, k.unity), coef(b, k.rate), b.coefficients[k.rateLow]);
}

struct ChorusModulation {
    int32_t left;
    int32_t right;
};

// Each side's triangle weighted at scale 4 with its square; the right side's phase is scaled and shifted by the
// offset byte (64 puts it half a turn away; only the low 24 bits count).
inline ChorusModulation chorusModulation(const CoefficientBlock& b, const ChorusLfoIndex& k, int32_t phase) {
    auto shape = [&](int16_t triangleGain, int16_t squaredGain, int32_t t) {
        return sat(q5(b, triangleGain, t) + q5(b, squaredGain, sat(m24(t, t))));
    };
    const Signal24 t1 = sat(mag7(b, k.gain, phase));
    const Signal24 p2 = wrap24(q5(b, k.gain4, phase) + (static_cast<int64_t>(coef(b, k.offset)) << 17));
    const Signal24 t2 = sat(mag7(b, k.gain5, p2));
    return {shape(k.gain2, k.gain3, t1), shape(k.gain6, k.gain7, t2)};
}

constexpr InterpTapIndex interpTapIndex(std::span<const CoefficientEntry> t, std::span<const DelayOffsetEntry> offsets,
                                        std::string_view tap) {
    return {pairIndex(t, tap, "gain"),
            coefficientIndex(t, tap, "offset"),
            coefficientIndex(t, tap, "offsetLow"),
            coefficientIndex(t, tap, "offset2"),
            coefficientIndex(t, tap, "offset2Low"),
            coefficientIndex(t, tap, "gain2"),
            delayOffsetIndex(offsets, tap, "secondTapBase"),
            delayOffsetIndex(offsets, tap, "secondTapBase2")};
}

// A tap whose offsets are whole bytes without Low bytes (steps of 128 samples).
constexpr InterpTapIndex coarseInterpTapIndex(std::span<const CoefficientEntry> t,
                                              std::span<const DelayOffsetEntry> offsets, std::string_view tap) {
    return {pairIndex(t, tap, "gain"),
            coefficientIndex(t, tap, "offset"),
            -1,
            coefficientIndex(t, tap, "offset2"),
            -1,
            coefficientIndex(t, tap, "gain2"),
            delayOffsetIndex(offsets, tap, "secondTapBase"),
            delayOffsetIndex(offsets, tap, "secondTapBase2")};
}

}  // namespace gs88

namespace gs88::descriptor {

// Both offset pairs of two taps to T212 (plus add, for a tap on the line at 16384).
constexpr std::array<CoefficientStep, 4> tapPreDelaySteps(std::span<const CoefficientEntry> t, std::string_view tapA,
                                                          std::string_view tapB, int add = 0) {
    auto step = [&](std::string_view tap, std::string_view member) {
        return plus(ramp16FromTable(pairIndex(t, tap, member), 212), add);
    };
    return {step(tapA, "offset"), step(tapA, "offset2"), step(tapB, "offset"), step(tapB, "offset2")};
}

// Two taps' modulation gain pairs to T180 >> 4.
constexpr std::array<CoefficientStep, 2> tapDepthSteps(std::span<const CoefficientEntry> t, std::string_view tapA,
                                                       std::string_view tapB) {
    return {shiftedRight(ramp16FromTable(pairIndex(t, tapA, "gain"), 180), 4),
            shiftedRight(ramp16FromTable(pairIndex(t, tapB, "gain"), 180), 4)};
}

// Two gains ("gain_4", "gain_5") ramped to one value.
constexpr std::array<CoefficientStep, 2> gainPairSteps(std::span<const CoefficientEntry> t, std::string_view a,
                                                       std::string_view b, int value) {
    return {rampTo(coefficientIndex(t, a, "gain"), value), rampTo(coefficientIndex(t, b, "gain"), value)};
}

// The balance of two dry/wet mixes: both wet weights from T216, then both dry weights from T215.
constexpr std::array<CoefficientStep, 4> balanceSteps(std::span<const CoefficientEntry> t, std::string_view mixA,
                                                      std::string_view mixB) {
    return {
        rampFromTable(coefficientIndex(t, mixA, "gain2"), 216), rampFromTable(coefficientIndex(t, mixB, "gain2"), 216),
        rampFromTable(coefficientIndex(t, mixA, "gain"), 215), rampFromTable(coefficientIndex(t, mixB, "gain"), 215)};
}

constexpr std::array<CoefficientStep, 1> lfoRateSteps(std::span<const CoefficientEntry> t, std::string_view lfo) {
    return {ramp16FromTable(pairIndex(t, lfo, "rate"), 183)};
}

}  // namespace gs88::descriptor
