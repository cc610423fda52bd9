#pragma once
// The compressor of the multi-effect types: the input goes into a short delay line while an envelope follower,
// fed the input weighted by its own envelope, sets a smoothed gain; the gain acts on the delayed copy, so it is
// already down when the loud word comes out of the line. A dry/compressed mix follows the output stages.

#include <array>
#include <concepts>
#include <cstdint>
#include <span>

#include "synth/gs88/insertion_types/insertion_blocks.hpp"
#include "synth/gs88/insertion_types/node_range.hpp"
#include "synth/gs88/insertion_types/sample_context.hpp"

namespace gs88 {

struct CompressorIndex {
    int16_t tapPosition, writePosition;  // delay offsets
    int16_t writeGain;
    int16_t envGain, envRectifier;
    CoefficientPair envScale;  // envelope_1.gain3
    int16_t envGain4, envOffset, envOffsetLow;
    int16_t attackOffset, attackGain;                // offset2, gain5
    int16_t decayGain, decayOffset, decayOffsetLow;  // gain6, offset3 pair
    int16_t smootherB0, smootherA1;
    CoefficientPair level;  // gain_2
    int16_t firGain, firGain2;
    int16_t chainGain, chainGain2;
    int16_t dry, wet;
};

constexpr CompressorIndex compressorIndex(std::span<const CoefficientEntry> t, std::span<const DelayOffsetEntry> d) {
    auto at = [&](const char* instance, const char* member) { return coefficientIndex(t, instance, member); };
    return {delayOffsetIndex(d, "delayTap_1", "tapPosition"),
            delayOffsetIndex(d, "delayWrite_1", "writePosition"),
            at("delayWrite_1", "gain"),
            at("envelope_1", "gain"),
            at("envelope_1", "gain2"),
            pairIndex(t, "envelope_1", "gain3"),
            at("envelope_1", "gain4"),
            at("envelope_1", "offset"),
            at("envelope_1", "offsetLow"),
            at("envelope_1", "offset2"),
            at("envelope_1", "gain5"),
            at("envelope_1", "gain6"),
            at("envelope_1", "offset3"),
            at("envelope_1", "offset3Low"),
            at("iir1_1", "b0"),
            at("iir1_1", "a1"),
            pairIndex(t, "gain_2", "gain"),
            at("fir_1", "gain"),
            at("fir_1", "gain2"),
            at("gainChain_1", "gain"),
            at("gainChain_1", "gain2"),
            at("mix_2", "gain"),
            at("mix_2", "gain2")};
}

// The nodes that a bounded run leaves unclamped: the line's write gain, the chain's second gain, the envelope's
// gain and the smoother.
constexpr std::array<BoundedNode, 4> compressorBoundedNodes(const CompressorIndex& k) {
    return {boundedNode(byteTerm(k.writeGain, 5)), boundedNode(byteTerm(k.chainGain2, 7)),
            boundedNode(byteTerm(k.envGain, 5)), boundedNode(byteTerm(k.smootherB0, 7), byteTerm(k.smootherA1, 7))};
}

class CompressorSection {
public:
    // One call: e is the high-passed input that feeds the line and the detector, x the dry signal of the mix.
    template <class Context = SingleSample>
    [[gnu::always_inline]] Signal24 process(const CoefficientBlock& b, const CompressorIndex& k, DelayMemory& memory,
                                            SignalWord auto e, SignalWord auto x) {
        const StoredDelayWord delayed = delayReadStored(memory, delayOffset(b, k.tapPosition));
        delayWrite<Context>(memory, delayOffset(b, k.writePosition), boundedSat<Context>(q5(b, k.writeGain, e)));
        follow<Context>(b, k, e);
        const Signal24 v = sat(m22(gain_, delayed));
        const Signal24 z = sat(w13(b, k.level, v));
        const Signal24 f = sat(q5(b, k.firGain, previous_) + q5(b, k.firGain2, z));
        previous_ = z;
        const Signal24 c2 = boundedSat<Context>(q7(b, k.chainGain2, sat(q5(b, k.chainGain, f))));
        return sat(q5(b, k.dry, x) + q5(b, k.wet, c2));
    }

    // The envelope and the gain run on through silence as with a zero input.
    void advanceSilence(const CoefficientBlock& b, const CompressorIndex& k) { follow<SingleSample>(b, k, 0); }

    // Stores the terms that only the coefficients set, for a run of samples on one block.
    void prepareRun(const CoefficientBlock& b, const CompressorIndex& k) {
        stored_ = {thresholdTerm(b, k), decayTerm(b, k), attackTerm(b, k)};
    }

    bool isSilent() const { return previous_ == 0; }
    void reset() { previous_ = {}; }

    int32_t envelope() const { return envelope_; }
    int32_t gain() const { return gain_; }

private:
    // Each term is under 2^24 in magnitude, so a node that adds one to a 24-bit signal's product sums in 32 bits.
    struct RunTerms {
        int32_t threshold;  // the detector's offset pair
        int32_t decay;      // the decay's offset pair, scaled
        int32_t attack;     // the attack's offset
    };

    static int32_t thresholdTerm(const CoefficientBlock& b, const CompressorIndex& k) {
        return coef(b, k.envOffset) * (1 << 15) + (lowCoef(b, k.envOffsetLow) << 7);
    }
    static int32_t decayTerm(const CoefficientBlock& b, const CompressorIndex& k) {
        return (coef(b, k.decayOffset) * 256 + lowCoef(b, k.decayOffsetLow)) >> 3;
    }
    static int32_t attackTerm(const CoefficientBlock& b, const CompressorIndex& k) {
        return coef(b, k.attackOffset) * (1 << 17);
    }

    // Each term as the context takes it: a lone sample forms it where it is used, so that the envelope's two
    // branches each form only their own.
    template <class Context>
    int32_t threshold(const CoefficientBlock& b, const CompressorIndex& k) const {
        if constexpr (RunContext<Context>) {
            return stored_.threshold;
        } else {
            return thresholdTerm(b, k);
        }
    }
    template <class Context>
    int32_t decay(const CoefficientBlock& b, const CompressorIndex& k) const {
        if constexpr (RunContext<Context>) {
            return stored_.decay;
        } else {
            return decayTerm(b, k);
        }
    }
    template <class Context>
    int32_t attack(const CoefficientBlock& b, const CompressorIndex& k) const {
        if constexpr (RunContext<Context>) {
            return stored_.attack;
        } else {
            return attackTerm(b, k);
        }
    }

    // The level over the threshold, formed exactly: negative below it, where the envelope decays. Both steps stay
    // inline, so that each type's coefficient numbers remain constants in its own copy.
    template <class Context>
    [[gnu::always_inline]] int32_t overThreshold(const CoefficientBlock& b, const CompressorIndex& k, SignalWord auto e,
                                                 int32_t threshold) const {
        const Signal24 weighted = sat(m24(boundedSat<Context>(q5(b, k.envGain, envelope_)), e));
        const Signal24 r = sat(mag7(b, k.envRectifier, weighted));
        const Signal24 c = sat(w13(b, k.envScale, r));
        return q5(b, k.envGain4, c) + threshold;
    }

    template <class Context>
    [[gnu::always_inline]] void follow(const CoefficientBlock& b, const CompressorIndex& k, SignalWord auto e) {
        const int32_t u = overThreshold<Context>(b, k, e, threshold<Context>(b, k));
        if (u < 0) {
            envelope_ = sat(mag7(b, k.decayGain, envelope_) + decay<Context>(b, k));
        } else {
            const Signal24 w = sat(attack<Context>(b, k) + q7(b, k.attackGain, sat(u)));
            envelope_ = sat(m24(w, envelope_));
        }
        gain_ = boundedSat<Context>(q7(b, k.smootherB0, envelope_) + q7(b, k.smootherA1, gain_));
    }

    Signal24 envelope_;  // free-running
    Signal24 gain_;      // free-running: the smoother's previous output
    Signal24 previous_;  // the fir's previous input
    RunTerms stored_{};
};

}  // namespace gs88
