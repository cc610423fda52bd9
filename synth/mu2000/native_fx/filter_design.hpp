#pragma once

#include <array>
#include <cstdint>

#include "synth/mu2000/native_fx/program_rom.hpp"

namespace smu2000::native_fx {

enum class filter_type : int32_t {
    first_order_low_pass = 0,
    first_order_high_pass = 1,
    first_order_low_shelf = 2,
    first_order_high_shelf = 3,
    low_pass = 4,
    high_pass = 5,
    second_order_low_shelf = 6,
    second_order_high_shelf = 7,
    band_pass = 8,
    notch = 9,
    peaking = 10,  // also every value above 11
    gain_only = 11,
};

// y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] + a1 y[n-1] + a2 y[n-2]; a first-order design (count 3) keeps its feedback
// coefficient in b2.
struct filter_design {
    double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    int32_t count = 0;
};

// The index ranges of the program ROM's filter tables; the design clamps to them because the indexes come straight
// from user parameters.
inline constexpr int32_t max_filter_frequency = 60;
inline constexpr int32_t min_filter_gain = 52;
inline constexpr int32_t unity_filter_gain = 64;
inline constexpr int32_t max_filter_gain = 76;

// frequency indexes the bilinear frequency terms, gain is the parameter around 64, q is in tenths.
void design_filter(filter_design& out, const program_rom& rom, filter_type type, int32_t frequency, int32_t gain,
                   int32_t q);

// Quantised first-order section: {feedback, b1, b0}, each a 16-bit value times 2^shift / 32768.
void first_order_coefficients(std::array<float, 3>& out, const program_rom& rom, filter_type type, int32_t shift,
                              int32_t frequency, int32_t gain);

// Quantised section as raw 16-bit values {b0, b1, b2, a1, a2}; each stands for value x 2^shift / 32768.
void biquad_coefficients(std::array<int16_t, 5>& out, const program_rom& rom, filter_type type, int32_t shift,
                         int32_t frequency, int32_t gain, int32_t q);

}  // namespace smu2000::native_fx
