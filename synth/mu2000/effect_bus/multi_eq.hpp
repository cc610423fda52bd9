#pragma once

#include <array>
#include <cstdint>

namespace smu2000 {

inline constexpr int32_t multi_eq_sections = 5;

// Q15 coefficients of one section: b0, b1, b2 on the input history, a1, a2 added on the output history.
using eq_section_coefficients = std::array<int32_t, 5>;

// The master EQ as designed from its five bands: per band b0, b1, b2 on the input history and a1, a2 added on the
// output history, and the two output gains that the engine's output gain takes over.
struct multi_eq_design {
    std::array<float, multi_eq_sections> b0{}, b1{}, b2{}, a1{}, a2{};
    std::array<float, 2> output_gain{};
};

// The master EQ output stage: five cascaded direct-form-I sections in 24-bit integers with 64-bit accumulation,
// so that its results are exact on every platform.
class multi_eq {
public:
    void set_section(int32_t section, const eq_section_coefficients& coefficients, bool pass_through);
    // Every section from the design, in Q15; a band that is an exact identity passes through. The history stays.
    void load_coefficients(const multi_eq_design& design);

    // Filters 1 to 32 frames in place; a stage of only pass-through sections leaves the samples as they are.
    void process(float* left, float* right, int32_t frames);
    // Filters frames (left, right) pairs in place with one section.
    void run_section(int32_t section, int32_t* pairs, int32_t frames);

    bool all_pass_through() const { return all_pass_through_ != 0; }

private:
    struct history {
        std::array<int32_t, 2> x1{}, x2{}, y1{}, y2{};
    };

    void follow_pass_through(history& h, const int32_t* pairs, int32_t frames);
    void follow_last_frames(const float* left, const float* right, int32_t frames);

    std::array<eq_section_coefficients, multi_eq_sections> coefficients_{};
    std::array<uint8_t, multi_eq_sections> pass_through_{};
    uint8_t all_pass_through_ = 0;
    std::array<history, multi_eq_sections> history_{};
};

// A float sample as a 24-bit integer: x 2^23, truncated toward zero, saturated; NaN gives 0.
int32_t to_24_bit(float x);

}  // namespace smu2000
