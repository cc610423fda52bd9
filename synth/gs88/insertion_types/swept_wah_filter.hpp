#pragma once
// The guitar wahs' state-variable filter, swept by signal-as-coefficient products: one control signal tunes both
// integrators, a second one weights the filter's drive. Its input is the sum of the input and the previous input
// with the band output fed back; gain5 and gain6 are the integrators' leaks. The coefficient numbers come from
// each type's own table.

#include <cstdint>
#include <span>
#include <string_view>

#include "synth/gs88/insertion_types/insertion_blocks.hpp"

namespace gs88 {

struct SweptWahFilterIndex {
    int16_t gain, gain2;
    CoefficientPair gain3;  // the band output's feedback
    int16_t gain4, gain5, gain6;
};

constexpr SweptWahFilterIndex sweptWahFilterIndex(std::span<const CoefficientEntry> t, std::string_view instance) {
    auto at = [&](std::string_view member) { return coefficientIndex(t, instance, member); };
    return {at("gain"), at("gain2"), pairIndex(t, instance, "gain3"), at("gain4"), at("gain5"), at("gain6")};
}

// Every register is a signal register.
class SweptWahFilter {
public:
    // tuning sets the integrators, drive weights the sum that feeds them.
    void process(const CoefficientBlock& b, const SweptWahFilterIndex& k, int32_t tuning, int32_t drive, int32_t x) {
        const Signal24 hp = sat(q7(b, k.gain, x) + q7(b, k.gain2, previousInput_) + w15(b, k.gain3, band_));
        const Signal24 h = sat(m24(drive, hp) + q7(b, k.gain4, low_));
        band_ = sat(m24(tuning, h) + q5(b, k.gain5, band_));
        low_ = sat(m24(tuning, band_) + q5(b, k.gain6, low_));
        previousInput_ = x;
    }

    int32_t band() const { return band_; }
    int32_t low() const { return low_; }
    bool isSilent() const { return (previousInput_ | band_ | low_) == 0; }
    void reset() { *this = {}; }

private:
    int32_t previousInput_ = 0;
    int32_t band_ = 0;
    int32_t low_ = 0;
};

}  // namespace gs88
