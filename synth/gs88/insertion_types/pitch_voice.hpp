/*
 * Turns a caller-held phase into one pitch-shifted sample read from delay memory. The macros list
 * coefficient entries under the member names that the constexpr index builders look up, so a
 * renamed member has to change in both places. At run time a caller steps the phase with
 * advancePitchPhase, stores the result itself and passes it to pitchVoice, which reads both taps
 * through pitchTap. Nothing here keeps state, and the delay memory is only read.
 */
#pragma once
// A pitch voice of the pitch shifters: a phase swept at the voice's pitch rate drives two interpolated taps half
// a turn apart, each faded by the triangle window of the other's sawtooth so that neither is heard as it jumps.

#include <cstdint>
#include <span>
#include <string_view>

#include "synth/gs88/insertion_types/descriptor_builders.hpp"
#include "synth/gs88/insertion_types/insertion_blocks.hpp"

// A voice's lfo bytes and one of its taps, as both pitch shifters list them.
#define GS88_PITCH_LFO_HEAD(lfo, rate, rateLow)                                                          \
    ::gs88::descriptor::coef(lfo ".unity", 0x20), ::gs88::descriptor::coef(lfo ".rate", rate),           \
        ::gs88::descriptor::coef(lfo ".rateLow", rateLow), ::gs88::descriptor::coef(lfo ".gain2", 0x20), \
        ::gs88::descriptor::coef(lfo ".gain3", 0x80), ::gs88::descriptor::coef(lfo ".gain4", 0x20),      \
        ::gs88::descriptor::coef(lfo ".offset", 0x40), ::gs88::descriptor::coef(lfo ".gain6", 0x20),     \
        ::gs88::descriptor::coef(lfo ".gain7", 0x80)
// 0x20 is unity for q5, since 32 x >> 5 = x, so both windows pass unscaled.
#define GS88_PITCH_LFO_WINDOWS(lfo) \
    ::gs88::descriptor::coef(lfo ".gain8", 0x20), ::gs88::descriptor::coef(lfo ".gain9", 0x20)
// The pre-delay is listed as both offset and offset3, and pitchTap adds the two, so it counts
// twice: a pair of 0x01, 0x00 is 256/1024 sample and delays the tap by half a sample.
#define GS88_PITCH_TAP(tap, preDelay, preDelayLow)                                                                    \
    ::gs88::descriptor::coef(tap ".offset", preDelay), ::gs88::descriptor::coef(tap ".offsetLow", preDelayLow),       \
        ::gs88::descriptor::coef(tap ".gain", 0x08), ::gs88::descriptor::coef(tap ".gainLow", 0x00),                  \
        ::gs88::descriptor::coef(tap ".offset2", 0x10), ::gs88::descriptor::coef(tap ".offset2Low", 0x00),            \
        ::gs88::descriptor::coef(tap ".offset3", preDelay), ::gs88::descriptor::coef(tap ".offset3Low", preDelayLow), \
        ::gs88::descriptor::coef(tap ".gain2", 0x20)

namespace gs88 {

// The two secondTapBase members number delay offsets, the others coefficients; the two kinds are
// not interchangeable.
struct PitchTapIndex {
    CoefficientPair gain, offset, offset2, offset3;
    int16_t gain2, secondTapBase, secondTapBase2;
};

struct PitchVoiceIndex {
    int16_t unity, rate, rateLow, gain2, gain3, gain4, offset, gain6, gain7, gain8, gain9;
    PitchTapIndex p, q;
};

constexpr PitchTapIndex pitchTapIndex(std::span<const CoefficientEntry> t, std::span<const DelayOffsetEntry> o,
                                      std::string_view tap) {
    return {pairIndex(t, tap, "gain"),
            pairIndex(t, tap, "offset"),
            pairIndex(t, tap, "offset2"),
            pairIndex(t, tap, "offset3"),
            coefficientIndex(t, tap, "gain2"),
            delayOffsetIndex(o, tap, "secondTapBase"),
            delayOffsetIndex(o, tap, "secondTapBase2")};
}

constexpr PitchVoiceIndex pitchVoiceIndex(std::span<const CoefficientEntry> t, std::span<const DelayOffsetEntry> o,
                                          std::string_view lfo, std::string_view tapP, std::string_view tapQ) {
    auto at = [&](std::string_view member) { return coefficientIndex(t, lfo, member); };
    // Filled by position: the eleven numbers share one type, so a swapped pair would still
    // compile.
    return {at("unity"),
            at("rate"),
            at("rateLow"),
            at("gain2"),
            at("gain3"),
            at("gain4"),
            at("offset"),
            at("gain6"),
            at("gain7"),
            at("gain8"),
            at("gain9"),
            pitchTapIndex(t, o, tapP),
            pitchTapIndex(t, o, tapQ)};
}

inline Signal24 advancePitchPhase(const CoefficientBlock& b, const PitchVoiceIndex& k, int32_t phase) {
    return lfoPhase(phase, coef(b, k.unity), coef(b, k.rate), b.coefficients[k.rateLow]);
}

// A 16-bit pair in 1/1024 sample, times 512.
inline int64_t pairTimes512(const CoefficientBlock& b, CoefficientPair p) {
    // For example 0x10, 0x00 is 4096, or 4 samples, and gives 16 << 17 = 2097152, which is 4 x
    // 2^19.
    return (static_cast<int64_t>(coef(b, p.high)) << 17) + (static_cast<int64_t>(b.coefficients[p.low]) << 9);
}

inline int32_t pitchTap(const CoefficientBlock& b, const DelayMemory& memory, const PitchTapIndex& k, int32_t saw) {
    const int64_t position =
        pairTimes512(b, k.offset) + pairTimes512(b, k.offset2) + pairTimes512(b, k.offset3) + w13(b, k.gain, saw);
    return interpTap(memory, position, delayOffset(b, k.secondTapBase), delayOffset(b, k.secondTapBase2),
                     coefByte(b, k.gain2));
}

// The voice's output at the current phase.
inline Signal24 pitchVoice(const CoefficientBlock& b, const DelayMemory& memory, const PitchVoiceIndex& k,
                           int32_t phase) {
    // Left unwrapped because the tap wraps it while the window saturates it. They agree at unity
    // gain, but with gain2 at 0x40 a phase of 6291456 becomes -4194304 for the tap and 8388607 for
    // the window.
    const int64_t s = q5(b, k.gain2, phase);
    // With the listed bytes the offset is 0x40 << 17 = 2^23, half of the 24-bit turn.
    const Signal24 s2 =
        wrap24(q5(b, k.gain6, wrap24(q5(b, k.gain4, phase) + (static_cast<int64_t>(b.coefficients[k.offset]) << 17))));
    const int32_t yp = pitchTap(b, memory, k.p, wrap24(s));
    const int32_t yq = pitchTap(b, memory, k.q, s2);
    const int64_t wp = sat(q5(b, k.gain8, sat(mag7(b, k.gain3, sat(s))))) >> 16;
    const int64_t wq = sat(q5(b, k.gain9, sat(mag7(b, k.gain7, s2)))) >> 16;
    // The weights are crossed: at phase 0 wp is 0 and silences yq, whose sawtooth is just jumping,
    // while yp has full weight. A quarter turn later both weights have size 64, half each.
    return sat(((wp * yq) >> 7) + ((wq * yp) >> 7));
}

}  // namespace gs88
