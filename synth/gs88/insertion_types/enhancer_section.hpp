#pragma once
// The enhancer of the enhancer pair types: a clipped, filtered copy of the DC-blocked input added to itself. A
// first-order section, a four-stage clipping gain chain and a second first-order section make the harmonics.

#include <cstdint>
#include <span>
#include <string_view>

#include "synth/gs88/insertion_types/insertion_blocks.hpp"

namespace gs88 {

struct EnhancerIndex {
    int16_t inputGain;
    DcBlockerIndex dc;
    int16_t preB0, preB1, preA1;
    int16_t drive, drive2, drive3, drive4;
    int16_t postB0, postB1, postA1;
    int16_t dry, wet;
};

constexpr EnhancerIndex enhancerIndex(std::span<const CoefficientEntry> t, std::string_view gain, std::string_view dc,
                                      std::string_view pre, std::string_view drive, std::string_view post,
                                      std::string_view mix) {
    auto at = [&](std::string_view instance, std::string_view member) { return coefficientIndex(t, instance, member); };
    return {at(gain, "gain"),  dcBlockerIndex(t, dc), at(pre, "b0"),      at(pre, "b1"),      at(pre, "a1"),
            at(drive, "gain"), at(drive, "gain2"),    at(drive, "gain3"), at(drive, "gain4"), at(post, "b0"),
            at(post, "b1"),    at(post, "a1"),        at(mix, "gain"),    at(mix, "gain2")};
}

class EnhancerSection {
public:
    // saturateInput: the input gain's product is saturated (every enhancer but graph D's right one).
    [[gnu::always_inline]] Signal24 run(const CoefficientBlock& b, const EnhancerIndex& k, int32_t x,
                                        bool saturateInput) {
        const int64_t scaled = q7(b, k.inputGain, x);
        const auto g = static_cast<int32_t>(saturateInput ? sat(scaled) : scaled);
        const Signal24 e = dcBlocker(b, k.dc, integrator_, g);
        const Signal24 a = sat(q7(b, k.preB0, e) + q7(b, k.preB1, dcOut_) + q7(b, k.preA1, pre_));
        const Signal24 c = sat(q7(b, k.drive4, sat(q5(b, k.drive3, sat(q5(b, k.drive2, sat(q5(b, k.drive, a))))))));
        const Signal24 h = sat(q7(b, k.postB0, c) + q7(b, k.postB1, driven_) + q7(b, k.postA1, post_));
        dcOut_ = e;
        pre_ = a;
        driven_ = c;
        post_ = h;
        return sat(q5(b, k.dry, e) + q7(b, k.wet, h));
    }

    bool isSilent() const { return (dcOut_ | integrator_ | pre_ | driven_ | post_) == 0; }

private:
    int32_t dcOut_ = 0;  // the first section's previous input
    int32_t integrator_ = 0;
    int32_t pre_ = 0;
    int32_t driven_ = 0;  // the second section's previous input
    int32_t post_ = 0;
};

}  // namespace gs88
