#pragma once
// Building blocks that several insertion programs share in one fixed form: coefficient reads, the wrapper's
// input and output stages, the two-band shelving pair, the DC blocker and the peaking band. Index records are
// computed at compile time from a type's coefficient table by instance name ("shelfPair_1").

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "synth/gs88/insertion_types/coefficient_block.hpp"
#include "synth/gs88/insertion_types/insertion_arithmetic.hpp"
#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"
#include "synth/gs88/insertion_types/node_range.hpp"

namespace gs88 {

// Coefficient i read as a signed byte.
inline int32_t coef(const CoefficientBlock& b, int16_t i) {
    return b.coefficients.signedWord(static_cast<size_t>(i));
}

// The same as the byte itself, for a stage whose 32-bit arithmetic relies on a byte's range.
inline int8_t coefByte(const CoefficientBlock& b, int16_t i) {
    return static_cast<int8_t>(coef(b, i));
}

// Coefficient i read as an unsigned byte: the low half of a 16-bit pair.
inline int32_t lowCoef(const CoefficientBlock& b, int16_t i) {
    return b.coefficients.unsignedWord(static_cast<size_t>(i));
}

// The three product forms with an 8-bit coefficient taken from the block.
inline int64_t q7(const CoefficientBlock& b, int16_t i, int64_t v) {
    return q7(coef(b, i), v);
}
inline int64_t q5(const CoefficientBlock& b, int16_t i, int64_t v) {
    return q5(coef(b, i), v);
}
inline int64_t qf(const CoefficientBlock& b, int16_t i, int64_t v) {
    return (coef(b, i) * v) >> b.shiftFlags.shift(static_cast<size_t>(i));
}

// The same forms for a 24-bit signal, in 32-bit arithmetic: a byte times a 24-bit signal fits 31 bits. The
// unit-scale product is a UnitProduct, whose saturation tests one side.
inline UnitProduct q7(const CoefficientBlock& b, int16_t i, Signal24 v) {
    return UnitProduct((coef(b, i) * v) >> 7);
}
inline int32_t q5(const CoefficientBlock& b, int16_t i, Signal24 v) {
    return (coef(b, i) * v) >> 5;
}
inline UnitProduct q7(const CoefficientBlock& b, int16_t i, StoredDelayWord v) {
    return UnitProduct((coef(b, i) * v.word) >> 3);
}
inline int32_t q5(const CoefficientBlock& b, int16_t i, StoredDelayWord v) {
    return (coef(b, i) * v.word) >> 1;
}
inline int32_t qf(const CoefficientBlock& b, int16_t i, Signal24 v) {
    return (coef(b, i) * v) >> b.shiftFlags.shift(static_cast<size_t>(i));
}

// The magnitude of coefficient i's floored unit-scale product (a negative product's magnitude rounds up), in 64
// bits, or in 32 for a 24-bit signal.
inline int64_t mag7(const CoefficientBlock& b, int16_t i, int64_t v) {
    return mag7(coef(b, i), v);
}
inline UnitProduct mag7(const CoefficientBlock& b, int16_t i, Signal24 v) {
    const int32_t floored = (coef(b, i) * v) >> 7;
    return UnitProduct(floored < 0 ? -floored : floored);
}

constexpr CoefficientPair pairIndex(std::span<const CoefficientEntry> table, std::string_view instance,
                                    std::string_view member) {
    const int16_t high = coefficientIndex(table, instance, member);
    for (size_t i = 0; i < table.size(); ++i) {
        const std::string_view name = table[i].name;
        if (name.size() == instance.size() + member.size() + 4 && name.starts_with(instance) &&
            name[instance.size()] == '.' && name.substr(instance.size() + 1, member.size()) == member &&
            name.ends_with("Low")) {
            return {high, static_cast<int16_t>(i)};
        }
    }
    throw "coefficient pair not in table";
}

inline int64_t w15(const CoefficientBlock& b, CoefficientPair p, int64_t v) {
    return w15(coef(b, p.high), static_cast<uint32_t>(lowCoef(b, p.low)), v);
}
inline int64_t w13(const CoefficientBlock& b, CoefficientPair p, int64_t v) {
    return w13(coef(b, p.high), static_cast<uint32_t>(lowCoef(b, p.low)), v);
}
inline UnitProduct w15(const CoefficientBlock& b, CoefficientPair p, Signal24 v) {
    return UnitProduct(((coef(b, p.high) * v) >> 7) + ((lowCoef(b, p.low) * v) >> 15));
}
inline int32_t w13(const CoefficientBlock& b, CoefficientPair p, Signal24 v) {
    return ((coef(b, p.high) * v) >> 5) + ((lowCoef(b, p.low) * v) >> 13);
}
inline UnitProduct w15(const CoefficientBlock& b, CoefficientPair p, StoredDelayWord v) {
    return UnitProduct(((coef(b, p.high) * v.word) >> 3) + ((lowCoef(b, p.low) * v.word) >> 11));
}

// Delay offset i of the block.
inline int32_t delayOffset(const CoefficientBlock& b, int16_t i) {
    return b.delayOffsets[i];
}

// A modulated, interpolated tap: the modulation gain pair, the two offset pairs (a missing Low byte has index
// -1), the scale of the later word and the delay offsets of its two words.
struct InterpTapIndex {
    CoefficientPair gain;
    int16_t offset, offsetLow, offset2, offset2Low;
    int16_t gain2;
    int16_t secondTapBase, secondTapBase2;
};

// Read position in 1/1024 sample for the modulation m.
inline int64_t interpTapPosition(const CoefficientBlock& b, const InterpTapIndex& k, SignalWord auto m) {
    auto low = [&](int16_t i) { return i < 0 ? int64_t{0} : static_cast<int64_t>(b.coefficients[i]) << 9; };
    return w15(b, k.gain, m) + (static_cast<int64_t>(coef(b, k.offset)) << 17) + low(k.offsetLow) +
           (static_cast<int64_t>(coef(b, k.offset2)) << 17) + low(k.offset2Low);
}

inline Signal24 interpTap(const CoefficientBlock& b, const DelayMemory& memory, const InterpTapIndex& k,
                          SignalWord auto m) {
    return interpTap(memory, interpTapPosition(b, k, m), delayOffset(b, k.secondTapBase),
                     delayOffset(b, k.secondTapBase2), coefByte(b, k.gain2));
}

inline Signal24 interpTap(const CoefficientBlock& b, const DelayMemory& memory, const InterpTapIndex& k,
                          SignalWord auto m, int64_t extraTerm) {
    return interpTap(memory, interpTapPosition(b, k, m), delayOffset(b, k.secondTapBase),
                     delayOffset(b, k.secondTapBase2), coefByte(b, k.gain2), extraTerm);
}

// The wrapper of one channel: input fade and gain before a type's graph, level, output gain, fade and the
// rounding offset after it.
struct WrapperChannel {
    int16_t level;
    int16_t inputFade;
    int16_t outputGain;
    int16_t inputGain;
    int16_t roundingOffset;
    int16_t outputFade;
};

constexpr WrapperChannel wrapperChannel(std::span<const CoefficientEntry> table, std::string_view side) {
    // The members are named "levelRight", "inputFadeLeft" ...: the side is the member's suffix.
    auto find = [&](std::string_view stem) {
        for (size_t i = 0; i < table.size(); ++i) {
            const std::string_view name = table[i].name;
            if (name.starts_with("wrapper.") && name.size() == 8 + stem.size() + side.size() &&
                name.substr(8, stem.size()) == stem && name.ends_with(side)) {
                return static_cast<int16_t>(i);
            }
        }
        throw "wrapper coefficient not in table";
    };
    return {find("level"),     find("inputFade"),      find("outputGain"),
            find("inputGain"), find("roundingOffset"), find("outputFade")};
}

struct WrapperIndex {
    WrapperChannel right;
    WrapperChannel left;
};

constexpr WrapperIndex wrapperIndex(std::span<const CoefficientEntry> table) {
    return {wrapperChannel(table, "Right"), wrapperChannel(table, "Left")};
}

// The input gain's node and the output's level and fade nodes are bounded (node_range.hpp lists their terms).
template <class Context = SingleSample>
inline Signal24 wrapperInput(const CoefficientBlock& b, const WrapperChannel& ch, int32_t input) {
    return boundedSat<Context>(q7(b, ch.inputGain, sat(q7(b, ch.inputFade, input))));
}

// The output gain is always at scale 4, whatever its shift flag holds.
template <class Context = SingleSample>
inline Signal24 wrapperOutput(const CoefficientBlock& b, const WrapperChannel& ch, SignalWord auto v) {
    const Signal24 levelled = boundedSat<Context>(q7(b, ch.level, v));
    const Signal24 gained = sat(q5(b, ch.outputGain, levelled));
    return boundedSat<Context>(q7(b, ch.outputFade, gained) + 4 * coef(b, ch.roundingOffset));
}

// The output of a silent, idle channel: the rounding offset alone.
inline int32_t wrapperIdleOutput(const CoefficientBlock& b, const WrapperChannel& ch) {
    return 4 * coef(b, ch.roundingOffset);
}

// Both outputs of a silent, idle program, as processSilence gives them.
inline void writeIdleOutputs(int32_t out[2], const CoefficientBlock& b, const WrapperIndex& wrapper) {
    out[0] = wrapperIdleOutput(b, wrapper.left);
    out[1] = wrapperIdleOutput(b, wrapper.right);
}

// The bounded nodes of one wrapper channel: the input gain, the output's level, and its fade with the rounding
// offset.
constexpr std::array<BoundedNode, 3> wrapperBoundedNodes(const WrapperChannel& ch) {
    return {boundedNode(byteTerm(ch.inputGain, 7)), boundedNode(byteTerm(ch.level, 7)),
            boundedNode(byteTerm(ch.outputFade, 7), offsetTerm(ch.roundingOffset, 4))};
}

// Two cascaded first-order sections with 16-bit coefficients: the two-band shelving equaliser.
struct ShelfPairIndex {
    CoefficientPair b0, b1, a1, b02, b12, a12;
};

constexpr ShelfPairIndex shelfPairIndex(std::span<const CoefficientEntry> table, std::string_view instance) {
    return {pairIndex(table, instance, "b0"),  pairIndex(table, instance, "b1"),  pairIndex(table, instance, "a1"),
            pairIndex(table, instance, "b02"), pairIndex(table, instance, "b12"), pairIndex(table, instance, "a12")};
}

struct ShelfPairState {
    Signal24 x1;  // previous input
    Signal24 u1;  // previous output of the first section
    Signal24 y1;  // previous output
};

inline Signal24 shelfPair(const CoefficientBlock& b, const ShelfPairIndex& k, ShelfPairState& s, Signal24 x) {
    const Signal24 u = sat(w13(b, k.b0, x) + w15(b, k.b1, s.x1) + w15(b, k.a1, s.u1));
    const Signal24 y = sat(w13(b, k.b02, u) + w15(b, k.b12, s.u1) + w15(b, k.a12, s.y1));
    s.x1 = x;
    s.u1 = u;
    s.y1 = y;
    return y;
}

// First-order high-pass in integrator form; with unity 32 and a small negative k it removes DC.
struct DcBlockerIndex {
    int16_t gain;
    CoefficientPair gain2;
    int16_t unity;
    CoefficientPair k;
};

constexpr DcBlockerIndex dcBlockerIndex(std::span<const CoefficientEntry> table, std::string_view instance) {
    return {coefficientIndex(table, instance, "gain"), pairIndex(table, instance, "gain2"),
            coefficientIndex(table, instance, "unity"), pairIndex(table, instance, "k")};
}

// Returns the output; s is the integrator register.
inline Signal24 dcBlocker(const CoefficientBlock& b, const DcBlockerIndex& k, SignalWord auto& s, SignalWord auto x) {
    const Signal24 y = sat(q5(b, k.gain, s) + w15(b, k.gain2, x));
    s = sat(q5(b, k.unity, s) + w15(b, k.k, y));
    return y;
}

// The mono input of several types: both inputs mixed (the left one a sample late), scaled, DC-blocked.
struct MonoInputIndex {
    int16_t mixLeft, mixRight, inputGain;
    DcBlockerIndex dc;
};

constexpr MonoInputIndex monoInputIndex(std::span<const CoefficientEntry> table, std::string_view mix,
                                        std::string_view gain, std::string_view dc) {
    return {coefficientIndex(table, mix, "gain"), coefficientIndex(table, mix, "gain2"),
            coefficientIndex(table, gain, "gain"), dcBlockerIndex(table, dc)};
}

// Returns the high-passed input d; integrator is the DC blocker's register.
inline Signal24 monoInput(const CoefficientBlock& b, const MonoInputIndex& k, SignalWord auto& integrator,
                          SignalWord auto leftIn, SignalWord auto rightIn) {
    const Signal24 x0 = sat(q7(b, k.inputGain, sat(q7(b, k.mixLeft, leftIn) + q7(b, k.mixRight, rightIn))));
    return dcBlocker(b, k.dc, integrator, x0);
}

// A peaking band: a state-variable resonator (svf2) whose band output a mix adds to the dry signal. The
// resonator's gain, damping, tuning and the wet weight are flag-scaled; the second integrator's weight k2 has
// the scale that the type fixes.
struct PeakingBandIndex {
    int16_t k, unity, gain, gain2, gain3, gain4, gain5, unity2, k2;
    int16_t mixGain, mixGain2;
};

constexpr PeakingBandIndex peakingBandIndex(std::span<const CoefficientEntry> table, std::string_view svf2,
                                            std::string_view mix) {
    auto at = [&](std::string_view member) { return coefficientIndex(table, svf2, member); };
    return {at("k"),
            at("unity"),
            at("gain"),
            at("gain2"),
            at("gain3"),
            at("gain4"),
            at("gain5"),
            at("unity2"),
            at("k2"),
            coefficientIndex(table, mix, "gain"),
            coefficientIndex(table, mix, "gain2")};
}

enum class K2Scale : uint8_t { Flagged, Unit, Four };

struct PeakingBandState {
    Signal24 s1;  // integrator
    Signal24 s2;  // band output
};

template <K2Scale Scale>
inline Signal24 peakingBand(const CoefficientBlock& b, const PeakingBandIndex& k, PeakingBandState& s,
                            SignalWord auto x, SignalWord auto xPrev) {
    const Signal24 s1 = sat(qf(b, k.k, s.s2) + q5(b, k.unity, s.s1));
    const Signal24 drive = sat(qf(b, k.gain, x) + qf(b, k.gain2, xPrev) + qf(b, k.gain3, s.s2) + qf(b, k.gain4, s.s2) +
                               q5(b, k.gain5, s1));
    int64_t tuned;
    if constexpr (Scale == K2Scale::Flagged) {
        tuned = qf(b, k.k2, drive);
    } else if constexpr (Scale == K2Scale::Unit) {
        tuned = q7(b, k.k2, drive);
    } else {
        tuned = q5(b, k.k2, drive);
    }
    const Signal24 s2 = sat(q5(b, k.unity2, s.s2) + tuned);
    s.s1 = s1;
    s.s2 = s2;
    return sat(q5(b, k.mixGain, x) + qf(b, k.mixGain2, s2));
}

// The drives' level-dependent gain: the driven signal's magnitude above a threshold (piecewise) lowers a gain
// (two offset stages) that then scales the driven signal, so loud passages flatten. Returns sat(-o2 x g).
struct DriveShaperIndex {
    int16_t gain, offset, value;   // piecewise
    int16_t offset1Gain, offset1;  // first offset stage
    int16_t offset2Gain, offset2;  // second offset stage
};

constexpr DriveShaperIndex driveShaperIndex(std::span<const CoefficientEntry> table, std::string_view piecewise,
                                            std::string_view offset1, std::string_view offset2) {
    return {coefficientIndex(table, piecewise, "gain"),  coefficientIndex(table, piecewise, "offset"),
            coefficientIndex(table, piecewise, "value"), coefficientIndex(table, offset1, "gain"),
            coefficientIndex(table, offset1, "offset"),  coefficientIndex(table, offset2, "gain"),
            coefficientIndex(table, offset2, "offset")};
}

// The shaper's terms that only the coefficients set, for a drive that stores them for a run of samples.
// Each offset is under 2^24 in magnitude, so a node that adds one to a 24-bit signal's product sums in 32 bits.
struct DriveShaperTerms {
    int32_t offset, offset1, offset2;
    Signal24 value;
};

inline DriveShaperTerms driveShaperTerms(const CoefficientBlock& b, const DriveShaperIndex& k) {
    return {coef(b, k.offset) * (1 << 15), coef(b, k.offset1) * (1 << 15), coef(b, k.offset2) * (1 << 17),
            byteSignal(coefByte(b, k.value))};
}

// The first offset stage is a bounded node. The level above the threshold keeps its clamp even where it cannot
// act: unclamped, the choice of the raw byte becomes a selection on the chain, which runs slower than the jump.
template <class Context = SingleSample>
inline Signal24 shapeDrive(const CoefficientBlock& b, const DriveShaperIndex& k, SignalWord auto g,
                           const DriveShaperTerms& t) {
    // A negative sum yields the raw byte, not a shifted level.
    const auto p = t.offset + mag7(b, k.gain, g);
    const Signal24 w = p >= 0 ? sat(p) : t.value;
    const Signal24 o1 = boundedSat<Context>(q7(b, k.offset1Gain, w) + t.offset1);
    const Signal24 o2 = sat(q7(b, k.offset2Gain, o1) + t.offset2);
    return sat(-m24(o2, g));
}

inline Signal24 shapeDrive(const CoefficientBlock& b, const DriveShaperIndex& k, SignalWord auto g) {
    return shapeDrive(b, k, g, driveShaperTerms(b, k));
}

// The shaper's bounded node, for a program whose drive runs on a 24-bit signal.
constexpr std::array<BoundedNode, 1> driveShaperBoundedNodes(const DriveShaperIndex& k) {
    return {boundedNode(byteTerm(k.offset1Gain, 7), offsetTerm(k.offset1, 1 << 15))};
}

// An amplitude modulator with a cross term: the signal x times its control a, plus a second control c weighted
// by "coefficient".
inline Signal24 vca(const CoefficientBlock& b, int16_t coefficient, SignalWord auto x, SignalWord auto a,
                    SignalWord auto c) {
    return sat(m24(a, x) + q7(b, coefficient, c));
}

// One of two level bytes by the sign of the exact product gain x v, as a signal: a square wave whose two levels
// are coefficients.
inline Signal24 signSelectedLevel(const CoefficientBlock& b, int16_t gain, int16_t whenNegative, int16_t otherwise,
                                  int32_t v) {
    const int64_t k = static_cast<int64_t>(coef(b, gain)) * v;
    return sat(static_cast<int64_t>(coef(b, k < 0 ? whenNegative : otherwise)) << 17);
}

}  // namespace gs88
