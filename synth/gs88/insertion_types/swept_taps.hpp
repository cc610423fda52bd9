#pragma once
// The LFO and two swept taps of Space D, 3D Chorus and the 3D delays: a triangle sweeps the first tap and a
// second triangle, shifted by the offset pair (0x40, 0x00 is half a turn), the second.

#include <array>
#include <cstdint>
#include <span>

#include "synth/gs88/insertion_types/chorus_pair.hpp"

namespace gs88 {

struct SweptTapsIndex {
    int16_t unity, rate, rateLow, gain;
    int16_t gain2, offset, offsetLow, gain3;
    InterpTapIndex first, second;
};

constexpr SweptTapsIndex sweptTapsIndex(std::span<const CoefficientEntry> t, const InterpTapIndex& first,
                                        const InterpTapIndex& second) {
    auto at = [&](std::string_view member) { return coefficientIndex(t, "lfo_1", member); };
    return {at("unity"),  at("rate"),      at("rateLow"), at("gain"), at("gain2"),
            at("offset"), at("offsetLow"), at("gain3"),   first,      second};
}

constexpr SweptTapsIndex sweptTapsIndex(std::span<const CoefficientEntry> t,
                                        std::span<const DelayOffsetEntry> offsets) {
    return sweptTapsIndex(t, interpTapIndex(t, offsets, "interpTap_1"), interpTapIndex(t, offsets, "interpTap_2"));
}

inline Signal24 advanceSweep(const CoefficientBlock& b, const SweptTapsIndex& k, int32_t phase) {
    return lfoPhase(phase, coef(b, k.unity), coef(b, k.rate), b.coefficients[k.rateLow]);
}

// Both taps at the current phase.
inline std::array<int32_t, 2> sweptTaps(const CoefficientBlock& b, const DelayMemory& memory, const SweptTapsIndex& k,
                                        int32_t phase) {
    const Signal24 tri1 = sat(mag7(b, k.gain, phase));
    const Signal24 ph2 = wrap24(q5(b, k.gain2, phase) + (static_cast<int64_t>(b.coefficients[k.offset]) << 17) +
                                (static_cast<int64_t>(b.coefficients[k.offsetLow]) << 9));
    const Signal24 tri2 = sat(mag7(b, k.gain3, ph2));
    return {interpTap(b, memory, k.first, tri1), interpTap(b, memory, k.second, tri2)};
}

}  // namespace gs88
