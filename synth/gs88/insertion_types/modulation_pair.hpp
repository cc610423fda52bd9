#pragma once
// The modulation pair of the multi-effect types: one LFO whose triangle (weighted with its square) sweeps a first
// tap and, at a phase distance that a 16-bit value sets, a second tap on the same delay line. The taps' base
// offsets are whole samples.

#include <concepts>
#include <cstdint>
#include <span>
#include <string_view>

#include "synth/gs88/insertion_types/insertion_blocks.hpp"
#include "synth/gs88/insertion_types/sample_context.hpp"

namespace gs88 {

struct ModulationTapIndex {
    CoefficientPair gain;
    int16_t offset, gain2;
    int16_t secondTapBase, secondTapBase2;  // delay offsets
};

struct ModulationPairIndex {
    int16_t unity, rate, rateLow;
    int16_t gain, gain2, gain3;                    // first voice
    int16_t value, valueLow, gain4, gain5, gain6;  // second voice's phase
    int16_t gain7, gain8;                          // second voice's shape
    ModulationTapIndex first, second;
};

constexpr ModulationTapIndex modulationTapIndex(std::span<const CoefficientEntry> t,
                                                std::span<const DelayOffsetEntry> d, std::string_view tap) {
    return {pairIndex(t, tap, "gain"), coefficientIndex(t, tap, "offset"), coefficientIndex(t, tap, "gain2"),
            delayOffsetIndex(d, tap, "secondTapBase"), delayOffsetIndex(d, tap, "secondTapBase2")};
}

constexpr ModulationPairIndex modulationPairIndex(std::span<const CoefficientEntry> t,
                                                  std::span<const DelayOffsetEntry> d, std::string_view lfo,
                                                  std::string_view firstTap, std::string_view secondTap) {
    auto at = [&](std::string_view member) { return coefficientIndex(t, lfo, member); };
    return {at("unity"),
            at("rate"),
            at("rateLow"),
            at("gain"),
            at("gain2"),
            at("gain3"),
            at("value"),
            at("valueLow"),
            at("gain4"),
            at("gain5"),
            at("gain6"),
            at("gain7"),
            at("gain8"),
            modulationTapIndex(t, d, firstTap),
            modulationTapIndex(t, d, secondTap)};
}

struct ModulationPairOutput {
    Signal24 first;
    Signal24 second;
};

// A tap's whole-sample offset in 1/1024 sample.
inline int64_t modulationTapOffset(const CoefficientBlock& b, const ModulationTapIndex& k) {
    return static_cast<int64_t>(coef(b, k.offset)) << 10;
}

// A read at offset whole samples (in 1/1024 sample) plus the modulation m, interpolated over its seven fraction
// bits.
inline Signal24 modulationTap(const CoefficientBlock& b, const DelayMemory& memory, const ModulationTapIndex& k,
                              SignalWord auto m, int64_t offset) {
    return interpTap(memory, w15(b, k.gain, m) + offset, delayOffset(b, k.secondTapBase),
                     delayOffset(b, k.secondTapBase2), coefByte(b, k.gain2));
}

class ModulationPair {
public:
    // Advances the LFO and reads both taps; the type's delay write for this call must come first.
    template <class Context = SingleSample>
    ModulationPairOutput process(const CoefficientBlock& b, const ModulationPairIndex& k, const DelayMemory& memory) {
        const RunTerms t = terms<Context>(b, k);
        phase_ = wrap24(q5(b, k.unity, phase_) + t.rateStep);
        const auto [m1, m2] = modulations(b, k, t.distance);
        return {modulationTap(b, memory, k.first, m1, t.firstOffset),
                modulationTap(b, memory, k.second, m2, t.secondOffset)};
    }

    void advance(const CoefficientBlock& b, const ModulationPairIndex& k) {
        phase_ = lfoPhase(phase_, coef(b, k.unity), coef(b, k.rate), b.coefficients[k.rateLow]);
    }

    // The two voices' tap modulations from the current phase.
    ModulationPairOutput modulations(const CoefficientBlock& b, const ModulationPairIndex& k) const {
        return modulations(b, k, distanceTerm(b, k));
    }

    // Stores the terms that only the coefficients set, for a run of samples on one block.
    void prepareRun(const CoefficientBlock& b, const ModulationPairIndex& k) { stored_ = freshTerms(b, k); }

    int32_t phase() const { return phase_; }

private:
    struct RunTerms {
        int64_t rateStep;  // the phase's increment beside its unity-scaled self
        int64_t distance;  // the second voice's phase distance, weighted by gain5
        int64_t firstOffset;
        int64_t secondOffset;
    };

    static int64_t distanceTerm(const CoefficientBlock& b, const ModulationPairIndex& k) {
        const int64_t distance = sat((coef(b, k.value) * int64_t{256} + b.coefficients[k.valueLow]) << 9);
        return q5(b, k.gain5, distance);
    }

    static RunTerms freshTerms(const CoefficientBlock& b, const ModulationPairIndex& k) {
        return {(static_cast<int64_t>(coef(b, k.rate)) << 7) + (b.coefficients[k.rateLow] >> 1), distanceTerm(b, k),
                modulationTapOffset(b, k.first), modulationTapOffset(b, k.second)};
    }

    template <class Context>
    RunTerms terms(const CoefficientBlock& b, const ModulationPairIndex& k) const {
        if constexpr (RunContext<Context>) {
            return stored_;
        } else {
            return freshTerms(b, k);
        }
    }

    ModulationPairOutput modulations(const CoefficientBlock& b, const ModulationPairIndex& k, int64_t distance) const {
        auto shape = [&](int16_t triangleGain, int16_t squaredGain, Signal24 t) {
            return sat(q5(b, triangleGain, t) + q5(b, squaredGain, sat(m24(t, t))));
        };
        const Signal24 t1 = sat(mag7(b, k.gain, phase_));
        const Signal24 q = wrap24(distance + q5(b, k.gain4, phase_));
        const Signal24 t2 = sat(mag7(b, k.gain6, q));
        return {shape(k.gain2, k.gain3, t1), shape(k.gain7, k.gain8, t2)};
    }

    Signal24 phase_;  // free-running
    RunTerms stored_{};
};

}  // namespace gs88
