#pragma once
// The rotary speaker of the parallel and multi-effect types: the input split into a horn band and a rotor band,
// each written to its own line of the delay memory and read back by taps that the rotating horn and rotor LFOs
// sweep (Doppler) and scale (the horn's amplitude), mixed with fixed taps into a left and a right sum. Both LFOs
// glide toward their target speeds. The coefficient numbers come from each type's own table, by instance name.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "synth/gs88/insertion_types/chorus_pair.hpp"
#include "synth/gs88/insertion_types/insertion_blocks.hpp"

namespace gs88 {

// The rotary form of the LFO: a speed that follows the sum of two target pairs through a first-order lag, and a
// phase that advances by the speed's bits 23..9.
struct RotaryLfoIndex {
    CoefficientPair offset;
    int16_t gain;
    CoefficientPair offset2, gain2;
    int16_t k, unity, gain3;
};

constexpr RotaryLfoIndex rotaryLfoIndex(std::span<const CoefficientEntry> t, std::string_view lfo) {
    return {pairIndex(t, lfo, "offset"),      coefficientIndex(t, lfo, "gain"), pairIndex(t, lfo, "offset2"),
            pairIndex(t, lfo, "gain2"),       coefficientIndex(t, lfo, "k"),    coefficientIndex(t, lfo, "unity"),
            coefficientIndex(t, lfo, "gain3")};
}

struct Rotation {
    int32_t speed = 0;
    int32_t phase = 0;
};

inline void turn(const CoefficientBlock& b, const RotaryLfoIndex& k, Rotation& r) {
    auto constant = [&](CoefficientPair p) {
        return ((static_cast<int64_t>(coef(b, p.high)) << 8) + b.coefficients[p.low]) << 7;
    };
    const Signal24 target = sat(constant(k.offset) + q7(b, k.gain, r.speed) + constant(k.offset2));
    const Signal24 d = sat(w15(b, k.gain2, target));
    r.speed = sat(q5(b, k.unity, r.speed) + q7(b, k.k, d));
    r.phase = wrap24((r.speed >> 9) + q5(b, k.gain3, r.phase));
}

struct RotaryNames {
    std::string_view dc, split;           // an empty split name: the DC blocker feeds both band filters directly
    std::string_view hornMix1, hornMix2;  // each horn voice's modulated and fixed tap
    std::string_view fixed1Gain, fixed2Gain;
    std::string_view leftMix, rightMix;
};

struct RotaryIndex {
    DcBlockerIndex dc;
    int16_t split;  // -1: none
    CoefficientPair hornB0, hornB1, hornB2, hornA1, hornA2;
    int16_t hornLineGain, hornLine;
    CoefficientPair rotorB0, rotorB1, rotorA1;
    int16_t rotorLineGain, rotorLine;
    RotaryLfoIndex horn, rotor;
    int16_t hornTriangle;                            // lfo_1.gain4
    int16_t hornShift2, hornOffset2, hornTriangle2;  // gain7, offset5, gain8
    int16_t ampShift, ampOffset, ampGain, ampLevel;  // gain5, offset3, gain6, offset4
    int16_t rotorTriangle;                           // lfo_2.gain4
    InterpTapIndex hornTap1, hornTap2, rotorTap;
    std::array<int16_t, 4> fixedTaps;
    int16_t hornMix1, hornMix1Fixed, hornMix2, hornMix2Fixed;
    int16_t fixed1Gain, fixed2Gain;
    std::array<int16_t, 5> leftMix, rightMix;
};

constexpr RotaryIndex rotaryIndex(std::span<const CoefficientEntry> t, std::span<const DelayOffsetEntry> offsets,
                                  const RotaryNames& n) {
    auto at = [&](std::string_view instance, std::string_view member) { return coefficientIndex(t, instance, member); };
    auto pair = [&](std::string_view instance, std::string_view member) { return pairIndex(t, instance, member); };
    auto mix = [&](std::string_view m) {
        return std::array<int16_t, 5>{at(m, "gain"), at(m, "gain2"), at(m, "gain3"), at(m, "gain4"), at(m, "gain5")};
    };
    return {
        dcBlockerIndex(t, n.dc),
        n.split.empty() ? int16_t{-1} : at(n.split, "gain"),
        pair("biquad_1", "b0"),
        pair("biquad_1", "b1"),
        pair("biquad_1", "b2"),
        pair("biquad_1", "a1"),
        pair("biquad_1", "a2"),
        at("delayWrite_1", "gain"),
        delayOffsetIndex(offsets, "delayWrite_1", "writePosition"),
        pair("iir1_1", "b0"),
        pair("iir1_1", "b1"),
        pair("iir1_1", "a1"),
        at("delayWrite_2", "gain"),
        delayOffsetIndex(offsets, "delayWrite_2", "writePosition"),
        rotaryLfoIndex(t, "lfo_1"),
        rotaryLfoIndex(t, "lfo_2"),
        at("lfo_1", "gain4"),
        at("lfo_1", "gain7"),
        at("lfo_1", "offset5"),
        at("lfo_1", "gain8"),
        at("lfo_1", "gain5"),
        at("lfo_1", "offset3"),
        at("lfo_1", "gain6"),
        at("lfo_1", "offset4"),
        at("lfo_2", "gain4"),
        coarseInterpTapIndex(t, offsets, "interpTap_1"),
        coarseInterpTapIndex(t, offsets, "interpTap_2"),
        coarseInterpTapIndex(t, offsets, "interpTap_3"),
        {delayOffsetIndex(offsets, "delayTap_1", "tapPosition"), delayOffsetIndex(offsets, "delayTap_2", "tapPosition"),
         delayOffsetIndex(offsets, "delayTap_3", "tapPosition"),
         delayOffsetIndex(offsets, "delayTap_4", "tapPosition")},
        at(n.hornMix1, "gain"),
        at(n.hornMix1, "gain2"),
        at(n.hornMix2, "gain"),
        at(n.hornMix2, "gain2"),
        at(n.fixed1Gain, "gain"),
        at(n.fixed2Gain, "gain"),
        mix(n.leftMix),
        mix(n.rightMix)};
}

// The two sums of the rotary, before each type's own output gains.
struct RotaryMix {
    int32_t left;
    int32_t right;
};

class RotarySection {
public:
    // The input stage's value a in: the two bands written to their lines and both LFOs turned.
    template <const RotaryIndex& K, class Context = SingleSample>
    void feed(const CoefficientBlock& b, DelayMemory& memory, int32_t a) {
        int32_t e = dcBlocker(b, K.dc, integrator_, a);
        if constexpr (K.split >= 0) e = sat(q7(b, K.split, e));
        const Signal24 h = sat(w15(b, K.hornB0, e) + w13(b, K.hornB1, e1_) + w15(b, K.hornB2, e2_) +
                               w13(b, K.hornA1, h1_) + w15(b, K.hornA2, h2_));
        delayWrite<Context>(memory, delayOffset(b, K.hornLine), sat(q7(b, K.hornLineGain, h)));
        const Signal24 l = sat(w15(b, K.rotorB0, e) + w15(b, K.rotorB1, e1_) + w15(b, K.rotorA1, l1_));
        delayWrite<Context>(memory, delayOffset(b, K.rotorLine), sat(q7(b, K.rotorLineGain, l)));
        e2_ = e1_;
        e1_ = e;
        h2_ = h1_;
        h1_ = h;
        l1_ = l;
        turnBoth<K>(b);
    }

    // The voices and the two output sums, with the second horn voice's amplitude a2 that each type forms.
    template <const RotaryIndex& K>
    RotaryMix voices(const CoefficientBlock& b, const DelayMemory& memory, int32_t a2) const {
        const int32_t p = horn_.phase;
        const Signal24 t1 = sat(mag7(b, K.hornTriangle, p));
        const Signal24 t2 = sat(mag7(b, K.hornTriangle2, shifted(b, K.hornShift2, K.hornOffset2, p)));
        const Signal24 a1 = sat(mag7(b, K.ampGain, shifted(b, K.ampShift, K.ampOffset, p)) + offsetOf(b, K.ampLevel));
        const Signal24 t3 = sat(mag7(b, K.rotorTriangle, rotor_.phase));
        // Each fixed tap feeds one product: its stored word.
        auto tap = [&](size_t i) { return delayReadStored(memory, delayOffset(b, K.fixedTaps[i])); };
        const Signal24 y1 = interpTap(b, memory, K.hornTap1, sat(m24(t1, t1)));
        const Signal24 y2 = interpTap(b, memory, K.hornTap2, sat(m24(t2, t2)));
        const Signal24 h1 = sat(q7(b, K.hornMix1, y1) + q7(b, K.hornMix1Fixed, tap(0)));
        const Signal24 h2 = sat(q7(b, K.hornMix2, y2) + q7(b, K.hornMix2Fixed, tap(1)));
        const std::array<int32_t, 5> v = {sat(m24(a1, h1)), sat(m24(a2, h2)), sat(q5(b, K.fixed1Gain, tap(2))),
                                          sat(q5(b, K.fixed2Gain, tap(3))), interpTap(b, memory, K.rotorTap, t3)};
        return {place(b, K.leftMix, v), place(b, K.rightMix, v)};
    }

    template <const RotaryIndex& K>
    void turnBoth(const CoefficientBlock& b) {
        turn(b, K.horn, horn_);
        turn(b, K.rotor, rotor_);
    }

    int32_t hornPhase() const { return horn_.phase; }
    const Rotation& horn() const { return horn_; }
    const Rotation& rotor() const { return rotor_; }

    bool isSilent() const { return (integrator_ | e1_ | e2_ | h1_ | h2_ | l1_) == 0; }

    // Clears the signal registers; the horn and the rotor keep turning.
    void reset() {
        const Rotation horn = horn_;
        const Rotation rotor = rotor_;
        *this = RotarySection{};
        horn_ = horn;
        rotor_ = rotor;
    }

    // A phase scaled, its low 5 bits dropped, and shifted by an offset byte (only the low 24 bits count).
    static Signal24 shifted(const CoefficientBlock& b, int16_t scale, int16_t offset, int32_t phase) {
        return wrap24(q5(b, scale, phase) + offsetOf(b, offset));
    }
    static int64_t offsetOf(const CoefficientBlock& b, int16_t offset) {
        return static_cast<int64_t>(coef(b, offset)) << 17;
    }

private:
    // Horn voices at scale 4, fixed rotor taps at unit scale, the modulated rotor tap at scale 4.
    static Signal24 place(const CoefficientBlock& b, const std::array<int16_t, 5>& g, const std::array<int32_t, 5>& v) {
        return sat(q5(b, g[0], v[0]) + q5(b, g[1], v[1]) + q7(b, g[2], v[2]) + q7(b, g[3], v[3]) + q5(b, g[4], v[4]));
    }

    Rotation horn_;  // free-running
    Rotation rotor_;
    int32_t integrator_ = 0;
    int32_t e1_ = 0;  // the split band's input one and two samples back, shared by both filters
    int32_t e2_ = 0;
    int32_t h1_ = 0;  // the horn filter's output one and two samples back
    int32_t h2_ = 0;
    int32_t l1_ = 0;  // the rotor filter's output
};

}  // namespace gs88

namespace gs88::descriptor {

inline constexpr int16_t kRotarySpeedSwitch = 22;  // the interpreter register that holds the speed switch

// A speed parameter: both target pairs of one LFO, each written only while the switch is in this parameter's half.
constexpr auto rotarySpeedSteps(std::span<const CoefficientEntry> t, std::string_view lfo, bool fast) {
    const CoefficientStep skip = fast ? skipNextIfBelow64(kRotarySpeedSwitch) : skipNextIfAbove63(kRotarySpeedSwitch);
    return group(skip, ramp16FromTable(pairIndex(t, lfo, "offset"), 183), skip,
                 ramp16FromTable(pairIndex(t, lfo, "offset2"), 183));
}

constexpr auto rotaryAccelerationSteps(std::span<const CoefficientEntry> t, std::string_view lfo) {
    return group(ramp16FromTable(pairIndex(t, lfo, "gain2"), 103));
}

}  // namespace gs88::descriptor
