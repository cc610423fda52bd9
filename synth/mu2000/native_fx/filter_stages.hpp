#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "synth/mu2000/native_fx/filter_chain.hpp"
#include "synth/mu2000/native_fx/number_model.hpp"

namespace smu2000::native_fx {

// The filter sections the variation effects run sample by sample: every output is stored as a 24-bit word, the
// feedback coefficients carry their own sign and the terms are summed left to right.
struct first_order_history {
    float x1 = 0, y1 = 0;
};

struct biquad_section {
    float b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

struct biquad_history {
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
};

// A first-order section per channel, each coefficient stored as a left value followed by a right value.
struct stereo_first_order {
    std::array<float, 2> b0{}, b1{}, a1{};

    first_order_stage channel(size_t c) const { return {b0[c], b1[c], a1[c]}; }
    void set_both(const first_order_stage& s) { b0 = {s.b0, s.b0}, b1 = {s.b1, s.b1}, a1 = {s.a1, s.a1}; }
};

// A biquad per channel, each coefficient stored as a left value followed by a right value.
struct stereo_biquad {
    std::array<float, 2> b0{}, b1{}, b2{}, a1{}, a2{};

    biquad_section channel(size_t c) const { return {b0[c], b1[c], b2[c], a1[c], a2[c]}; }
    void set_both(const biquad_section& s) {
        b0 = {s.b0, s.b0}, b1 = {s.b1, s.b1}, b2 = {s.b2, s.b2}, a1 = {s.a1, s.a1}, a2 = {s.a2, s.a2};
    }
};

// y = b0 x + b1 x[n-1] + a1 y[n-1]
inline float run_first_order(const first_order_stage& c, first_order_history& h, float x) {
    const float y = truncate_24_serial((c.b0 * x + c.b1 * h.x1) + c.a1 * h.y1);
    h.x1 = x;
    h.y1 = y;
    return y;
}

// y = b0 x + b1 x[n-1] + b2 x[n-2] + a1 y[n-1] + a2 y[n-2]
inline float run_biquad(const biquad_section& c, biquad_history& h, float x) {
    const float y = truncate_24_serial((((c.b0 * x + c.b1 * h.x1) + c.b2 * h.x2) + c.a1 * h.y1) + c.a2 * h.y2);
    h = {x, h.x1, y, h.y1};
    return y;
}

inline void run_first_order(const first_order_stage& c, first_order_history& h, float* v, int32_t n) {
    for (int32_t k = 0; k < n; ++k) v[k] = run_first_order(c, h, v[k]);
}

inline void run_biquad(const biquad_section& c, biquad_history& h, float* v, int32_t n) {
    for (int32_t k = 0; k < n; ++k) v[k] = run_biquad(c, h, v[k]);
}

}  // namespace smu2000::native_fx
