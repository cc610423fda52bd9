#pragma once
// The parts Compressor (01 30) and Limiter (01 31) share: the mono front end that high-passes the mixed input
// for the delay line, the envelope detector on the undelayed signal, and the output stage after the gain.

#include <cstdint>
#include <span>

#include "synth/gs88/insertion_types/insertion_blocks.hpp"

namespace gs88::insertion_types::look_ahead_dynamics {

struct FrontIndex {
    MonoInputIndex input;
    int16_t envGain, envRectifier;
    CoefficientPair envScale;                                               // envelope_1.gain3
    int16_t envGain4, envOffset, envOffsetLow, envAttack, envAttackOffset;  // gain4, offset pair, gain5, offset2
    int16_t smootherB0, smootherA1;                                         // iir1_1
    int16_t dry, wet;                                                       // mix_2
    ShelfPairIndex shelf;
    int16_t leftGain, leftGain2, rightGain, rightGain2;  // gainChain_2, gainChain_3
};

constexpr FrontIndex frontIndex(std::span<const CoefficientEntry> t) {
    auto at = [&](const char* instance, const char* member) { return coefficientIndex(t, instance, member); };
    return {at("mix_1", "gain"),
            at("mix_1", "gain2"),
            at("gain_1", "gain"),
            dcBlockerIndex(t, "dcBlocker_1"),
            at("envelope_1", "gain"),
            at("envelope_1", "gain2"),
            pairIndex(t, "envelope_1", "gain3"),
            at("envelope_1", "gain4"),
            at("envelope_1", "offset"),
            at("envelope_1", "offsetLow"),
            at("envelope_1", "gain5"),
            at("envelope_1", "offset2"),
            at("iir1_1", "b0"),
            at("iir1_1", "a1"),
            at("mix_2", "gain"),
            at("mix_2", "gain2"),
            shelfPairIndex(t, "shelfPair_1"),
            at("gainChain_2", "gain"),
            at("gainChain_2", "gain2"),
            at("gainChain_3", "gain"),
            at("gainChain_3", "gain2")};
}

// The signal registers both types keep around their gain stage.
struct Channel {
    int32_t leftIn = 0;
    int32_t integrator = 0;
    ShelfPairState shelf;  // x1 is the mix output
    int32_t rightOut = 0;

    bool isSilent() const { return (leftIn | integrator | shelf.x1 | shelf.u1 | shelf.y1 | rightOut) == 0; }
};

// The high-passed mono input d of this sample.
inline Signal24 frontEnd(const CoefficientBlock& b, const FrontIndex& k, Channel& s, int32_t r) {
    return monoInput(b, k.input, s.integrator, s.leftIn, r);
}

// The detector's level v, formed exactly: the input scaled by the current gain state, rectified and compared
// with the threshold offset. v >= 0 means the level is above the threshold.
inline int64_t detectorLevel(const CoefficientBlock& b, const FrontIndex& k, int32_t envelope, int32_t d) {
    const Signal24 a = sat(q5(b, k.envGain, envelope));
    const Signal24 rectified = sat(mag7(b, k.envRectifier, sat(m24(a, d))));
    return q5(b, k.envGain4, sat(w13(b, k.envScale, rectified))) + (static_cast<int64_t>(coef(b, k.envOffset)) << 15) +
           (static_cast<int64_t>(b.coefficients[k.envOffsetLow]) << 7);
}

// Above the threshold the envelope is multiplied by a factor that falls as v grows.
inline Signal24 attack(const CoefficientBlock& b, const FrontIndex& k, int32_t envelope, int64_t v) {
    return sat(
        m24(sat(q7(b, k.envAttack, sat(v)) + (static_cast<int64_t>(coef(b, k.envAttackOffset)) << 17)), envelope));
}

inline Signal24 smooth(const CoefficientBlock& b, const FrontIndex& k, int32_t c, int32_t target) {
    return sat(q7(b, k.smootherA1, c) + q7(b, k.smootherB0, target));
}

// Dry/wet mix, shelf and the two output gain chains; writes both outputs of the sample.
inline void outputStage(int32_t out[2], const CoefficientBlock& b, const FrontIndex& k, const WrapperIndex& wrapper,
                        Channel& s, int32_t d, int32_t h) {
    const Signal24 y = shelfPair(b, k.shelf, s.shelf, sat(q7(b, k.dry, d) + q7(b, k.wet, h)));
    out[0] = wrapperOutput(b, wrapper.left, sat(q5(b, k.leftGain2, sat(q7(b, k.leftGain, y)))));
    out[1] = wrapperOutput(b, wrapper.right, s.rightOut);
    s.rightOut = sat(q5(b, k.rightGain2, sat(q7(b, k.rightGain, y))));
}

}  // namespace gs88::insertion_types::look_ahead_dynamics
