#pragma once
// The four-stage phaser that several parallel and multi-effect types place on one input: a feedback mix, a DC
// blocker, one LFO whose triangle sweeps the two coefficients of four cascaded second-order allpass sections, and
// a dry/wet mix with a level. Its input is the type's own input stage c, which is also the dry signal. The
// coefficient numbers come from each type's own table, by instance name.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <tuple>

#include "synth/gs88/insertion_types/closing_steps.hpp"
#include "synth/gs88/insertion_types/insertion_blocks.hpp"

namespace gs88 {

struct PhaserNames {
    std::string_view feedbackMix;  // gain: the fed-back last stage, gain2: the input c
    std::string_view dc;
    std::string_view lfo;
    std::string_view stageGain;  // in front of the cascade
    std::array<std::string_view, 4> stages;
    // The output stage; a type that mixes the cascade's output itself leaves these empty.
    std::string_view wetGain;
    std::string_view outputMix;  // gain: dry, gain2: wet
    std::string_view level;
};

struct PhaserIndex {
    int16_t feedback, forward;
    DcBlockerIndex dc;
    int16_t unity, rate, rateLow, gain;
    CoefficientPair depth;   // the lfo's gain2 pair
    int16_t sweepGain;       // gain3
    CoefficientPair manual;  // the (offset, offsetLow) pair
    CoefficientPair scale;   // the gain4 pair
    int16_t spread;          // gain5
    int16_t stageGain;
    std::array<int16_t, 4> stages;
    int16_t wetGain, dry, wet, level;
};

constexpr PhaserIndex phaserIndex(std::span<const CoefficientEntry> t, const PhaserNames& n) {
    auto at = [&](std::string_view instance, std::string_view member) {
        return instance.empty() ? int16_t{-1} : coefficientIndex(t, instance, member);
    };
    return {at(n.feedbackMix, "gain"),
            at(n.feedbackMix, "gain2"),
            dcBlockerIndex(t, n.dc),
            at(n.lfo, "unity"),
            at(n.lfo, "rate"),
            at(n.lfo, "rateLow"),
            at(n.lfo, "gain"),
            pairIndex(t, n.lfo, "gain2"),
            at(n.lfo, "gain3"),
            pairIndex(t, n.lfo, "offset"),
            pairIndex(t, n.lfo, "gain4"),
            at(n.lfo, "gain5"),
            at(n.stageGain, "gain"),
            {at(n.stages[0], "gain"), at(n.stages[1], "gain"), at(n.stages[2], "gain"), at(n.stages[3], "gain")},
            at(n.wetGain, "gain"),
            at(n.outputMix, "gain"),
            at(n.outputMix, "gain2"),
            at(n.level, "gain")};
}

// The allpass coefficients of one sample: m (used at scale 4) and M, the square of the scaled sweep.
struct PhaserSweep {
    int32_t m;
    int32_t bigM;
};

inline PhaserSweep phaserSweep(const CoefficientBlock& b, const PhaserIndex& k, int32_t phase) {
    const Signal24 t = sat(mag7(b, k.gain, phase));
    const Signal24 a = sat(w15(b, k.depth, t));
    const Signal24 o = sat((static_cast<int64_t>(coef(b, k.manual.high)) << 17) +
                           (static_cast<int64_t>(b.coefficients[k.manual.low]) << 9) + q7(b, k.sweepGain, a));
    const Signal24 w = sat(w15(b, k.scale, o));
    return {sat(q7(b, k.spread, w)), sat(m24(w, w))};
}

class PhaserSection {
public:
    // The phaser's output ph for the input stage's value c.
    template <const PhaserIndex& K>
    Signal24 run(const CoefficientBlock& b, int32_t c) {
        const Signal24 p = sat(q5(b, K.wetGain, cascade<K>(b, c)));
        const Signal24 q = sat(q5(b, K.dry, c) + q5(b, K.wet, p));
        return sat(q7(b, K.level, q));
    }

    // The feedback mix, DC blocker, LFO and the four allpass stages: the fourth stage's output for the input c.
    // Inline in each type's one call, whose coefficient numbers are constants.
    template <const PhaserIndex& K>
    [[gnu::always_inline]] int32_t cascade(const CoefficientBlock& b, int32_t c) {
        const Signal24 u = sat(q7(b, K.feedback, stages_[3].y1) + q7(b, K.forward, c));
        const Signal24 v = dcBlocker(b, K.dc, integrator_, u);
        advance<K>(b);
        const PhaserSweep sweep = phaserSweep(b, K, phase_);
        int32_t x = sat(q5(b, K.stageGain, v));
        int32_t x1 = x1_;
        int32_t x2 = x2_;
        x2_ = x1_;
        x1_ = x;
        for (size_t i = 0; i < stages_.size(); ++i) {
            Stage& s = stages_[i];
            const Signal24 y = sat(m24(sweep.bigM, x) - m22(sweep.m, x1) + q5(b, K.stages[i], x2) + m22(sweep.m, s.y1) -
                                   m24(sweep.bigM, s.y2));
            // One section's output history is the next one's input history.
            x1 = s.y1;
            x2 = s.y2;
            s.y2 = s.y1;
            s.y1 = y;
            x = y;
        }
        return x;
    }

    // The LFO alone, as a silent call advances it.
    template <const PhaserIndex& K>
    void advance(const CoefficientBlock& b) {
        phase_ = lfoPhase(phase_, coef(b, K.unity), coef(b, K.rate), b.coefficients[K.rateLow]);
    }

    bool isSilent() const {
        int32_t any = integrator_ | x1_ | x2_;
        for (const Stage& s : stages_) any |= s.y1 | s.y2;
        return any == 0;
    }

    // Clears the signal registers; the LFO keeps its phase.
    void reset() {
        const int32_t p = phase_;
        *this = PhaserSection{};
        phase_ = p;
    }

    int32_t phase() const { return phase_; }

private:
    struct Stage {
        int32_t y1 = 0;
        int32_t y2 = 0;
    };

    int32_t phase_ = 0;  // free-running
    int32_t integrator_ = 0;
    int32_t x1_ = 0;  // the cascade's input one and two samples back
    int32_t x2_ = 0;
    std::array<Stage, 4> stages_;  // the fourth stage's y1 is also the feedback
};

}  // namespace gs88

namespace gs88::descriptor {

// The phaser's five parameters: manual (the sweep's centre), rate, depth, resonance (the feedback) and mix.
constexpr auto phaserSteps(std::span<const CoefficientEntry> t, const PhaserNames& n) {
    return std::tuple{group(ramp16FromTable(pairIndex(t, n.lfo, "offset"), 182),
                            rampFromTable(coefficientIndex(t, n.lfo, "gain3"), 181)),
                      group(ramp16FromTable(pairIndex(t, n.lfo, "rate"), 183)),
                      group(ramp16FromTable(pairIndex(t, n.lfo, "gain2"), 180)),
                      group(rampFromTable(coefficientIndex(t, n.feedbackMix, "gain"), 184)),
                      group(rampFromTable(coefficientIndex(t, n.outputMix, "gain2"), 217))};
}

}  // namespace gs88::descriptor
