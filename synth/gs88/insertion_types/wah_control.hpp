#pragma once
// The control of the guitar wah: its value coefficients (the pedal position and two offsets) become a smoothed
// tuning signal and a second, shaped signal that together tune the wah's state-variable filter. Two linear pieces,
// chosen by the sign of a level, map the pedal onto the tuning range.

#include <cstdint>
#include <span>
#include <string_view>

#include "synth/gs88/insertion_types/insertion_blocks.hpp"

namespace gs88 {

struct WahControlIndex {
    int16_t value, valueLow, value2, value3;
    int16_t gain, offset, offset2, gain2;
    int16_t gain3, offset3;
    CoefficientPair gain4, offset4, gain5, offset5;
    CoefficientPair b0, a1;
    int16_t gain6;
    CoefficientPair gain7, offset6;
    int16_t gain8;
    CoefficientPair offset7, gain9;
};

constexpr WahControlIndex wahControlIndex(std::span<const CoefficientEntry> t, std::string_view instance) {
    auto at = [&](std::string_view member) { return coefficientIndex(t, instance, member); };
    auto pair = [&](std::string_view member) { return pairIndex(t, instance, member); };
    return {at("value"),     at("valueLow"),  at("value2"),    at("value3"),  at("gain"),    at("offset"),
            at("offset2"),   at("gain2"),     at("gain3"),     at("offset3"), pair("gain4"), pair("offset4"),
            pair("gain5"),   pair("offset5"), pair("b0"),      pair("a1"),    at("gain6"),   pair("gain7"),
            pair("offset6"), at("gain8"),     pair("offset7"), pair("gain9")};
}

struct WahControlOutput {
    int32_t smoothed;  // tunes the integrators
    int32_t shaped;    // weights the filter's input
};

class WahControl {
public:
    // The smoothed value follows its target in every call, heard or not.
    WahControlOutput process(const CoefficientBlock& b, const WahControlIndex& k) {
        const Signal24 c2 = scaledPosition(b, k);
        const int64_t level = mag7(b, k.gain3, c2) + (static_cast<int64_t>(coef(b, k.offset3)) << 15);
        const int32_t c3 = level < 0 ? sat(w15(b, k.gain4, c2) + pairOffset(b, k.offset4))
                                     : sat(w13(b, k.gain5, c2) + pairOffset(b, k.offset5));
        smoothed_ = sat(w15(b, k.b0, c3) + w15(b, k.a1, smoothed_));
        const Signal24 c4 = sat(q5(b, k.gain6, smoothed_));
        const Signal24 c5 = sat(w15(b, k.gain7, c4) + pairOffset(b, k.offset6));
        const Signal24 c6 = sat(q5(b, k.gain8, c5) + pairOffset(b, k.offset7));
        return {smoothed_, sat(w13(b, k.gain9, c6))};
    }

    int32_t smoothed() const { return smoothed_; }

private:
    // A 16-bit offset pair at 2^9.
    static int64_t pairOffset(const CoefficientBlock& b, CoefficientPair p) {
        return (coef(b, p.high) * int64_t{256} + b.coefficients[p.low]) << 9;
    }

    static Signal24 scaledPosition(const CoefficientBlock& b, const WahControlIndex& k) {
        const int64_t position = (coef(b, k.value) * int64_t{256} + b.coefficients[k.valueLow]) << 7;
        const Signal24 raw = sat(position + (static_cast<int64_t>(coef(b, k.value2) + coef(b, k.value3)) << 15));
        const Signal24 c1 = sat((static_cast<int64_t>(coef(b, k.offset)) << 17) + q5(b, k.gain, raw));
        return sat(q5(b, k.gain2, c1) + (static_cast<int64_t>(coef(b, k.offset2)) << 17));
    }

    int32_t smoothed_ = 0;  // free-running
};

}  // namespace gs88
