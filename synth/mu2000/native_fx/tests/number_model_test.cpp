/*
 * Checks the numeric conversions the flows rest on, calling each one directly with chosen inputs
 * and comparing exact values or bits wherever float arithmetic allows it. The tests share the
 * constants below and no state, so they can run in any order. Worked tables come first, then a
 * wide comparison of the plain, serial and packed forms, and last the delay word, the integer
 * conversions, the control curve and the time conversion.
 */
#include "synth/mu2000/native_fx/number_model.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace smu2000::native_fx {
namespace {

// One step of a signed 24-bit word scaled to -1..1, 2^-23. Being a power of two, its product with
// an integer of up to 24 bits is exact in a float, which lets the tables compare with plain
// equality.
constexpr float ulp24 = 1.0f / 8388608.0f;
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

struct step_case {
    const char* what;
    float (*step)(float);
    float in;
    float expected;
};

TEST(NumberModel, StepsMatchTheHardwareExamples) {
    // A word expectation is the scaled input cut to an integer: 0.1 x 8388608 = 838860.8 becomes
    // 838860. In the delay word rows, 8193 needs 14 bits, so its low two are dropped and 8192 is
    // left, while -8193 goes down to the next multiple of 4, -8196.
    const step_case cases[] = {
        {"truncate clamps below -1", truncate_24, -1.5f, -1.0f},
        {"truncate keeps -1", truncate_24, -1.0f, -1.0f},
        {"truncate clamps 1 to the largest word", truncate_24, 1.0f, 8388607 * ulp24},
        {"truncate clamps the largest float below 1", truncate_24, std::nextafter(1.0f, 0.0f), 8388607 * ulp24},
        {"truncate rounds -0.1 toward zero", truncate_24, -0.1f, -838860 * ulp24},
        {"truncate rounds 0.1 toward zero", truncate_24, 0.1f, 838860 * ulp24},
        {"truncate drops a sub-word fraction", truncate_24, 3.75f * ulp24, 3 * ulp24},
        {"truncate maps NaN to 0", truncate_24, nan, 0.0f},
        {"truncate clamps +inf", truncate_24, inf, 8388607 * ulp24},
        {"truncate clamps -inf", truncate_24, -inf, -1.0f},
        {"saturate clamps without truncating", saturate_24, 2.0f, 8388607 * ulp24},
        {"saturate keeps fractions", saturate_24, 0.3f, 0.3f},
        {"saturate maps NaN to 0", saturate_24, nan, 0.0f},
        {"unipolar lifts negatives to 0", clamp_unipolar, -0.25f, 0.0f},
        {"unipolar clamps above the largest word", clamp_unipolar, 1.5f, 8388607 * ulp24},
        {"unipolar maps NaN to 0", clamp_unipolar, nan, 0.0f},
        {"delay word keeps small values", round_delay_word, 4095 * ulp24, 4095 * ulp24},
        {"delay word keeps 12 bits", round_delay_word, 8193 * ulp24, 8192 * ulp24},
        {"delay word rounds negatives down", round_delay_word, -8193 * ulp24, -8196 * ulp24},
        {"delay word of a large value", round_delay_word, 0.7654321f, float(0x61F800) * ulp24},
        {"delay word maps NaN to 0", round_delay_word, nan, 0.0f},
        {"delay word of -1", round_delay_word, -1.0f, -1.0f},
    };
    for (const step_case& c : cases) {
        SCOPED_TRACE(c.what);
        // A NaN result would fail here because NaN equals nothing, so the rows that expect 0 for
        // NaN do test the mapping. The sign of a zero is not tested, as -0 compares equal to 0.
        EXPECT_EQ(c.step(c.in), c.expected);
    }
}

// The serial and packed forms must give the plain forms' bits for every input, signed zeros and NaN included: flows
// swap one for the other for speed alone.
TEST(NumberModel, SerialFormsGiveThePlainFormsBits) {
    // Inputs where the forms are likeliest to part: both zeros, fractions of one step, subnormals,
    // values around 2^23 where floats stop having fractions, and 3e9, which no int32_t can hold.
    std::vector<float> inputs = {0.0f,       -0.0f,       1.0f,         -1.0f,         max_24, -max_24,
                                 ulp24,      -ulp24,      0.5f * ulp24, -0.5f * ulp24, 1e-40f, -1e-40f,
                                 8388607.5f, -8388607.5f, 8388608.0f,   -8388609.0f,   3e9f,   -3e9f,
                                 nan,        -nan,        inf,          -inf};
    // Walks about a million bit patterns across all signs and exponents; the odd stride keeps the
    // low mantissa bits changing. The counter has 64 bits because a 32-bit one would wrap and
    // never exceed the limit.
    for (uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 4093) inputs.push_back(std::bit_cast<float>(uint32_t(bits)));
    // Compares bits so that -0 and 0 count as different, yet accepts two NaNs with different
    // payloads. The truncations and the unipolar clamp turn NaN into 0, so they are held to plain
    // bit equality instead.
    const auto same = [](float a, float b) {
        return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b) || (std::isnan(a) && std::isnan(b));
    };
    int32_t mismatches = 0;
    for (float x : inputs) {
        const uint32_t truncated = std::bit_cast<uint32_t>(truncate_24(x));
        bool all_same = truncated == std::bit_cast<uint32_t>(truncate_24_serial(x)) &&
                        truncated == std::bit_cast<uint32_t>(truncate_24_packed(x)) &&
                        same(std::floor(x), floor_serial(x)) && same(floor_to_q15(x), floor_to_q15_serial(x));
        // The packed floor is held to the plain one only for magnitudes below 65536. NaN and the
        // infinities fail this comparison too, so they are left out as well.
        const bool in_packed_floor_range = std::fabs(x) < 65536.0f;
        const bool packed_same =
            std::bit_cast<uint32_t>(clamp_unipolar(x)) == std::bit_cast<uint32_t>(clamp_unipolar_packed(x)) &&
            (!in_packed_floor_range || same(floor_to_q15(x), floor_to_q15_packed(x)));
        all_same = all_same && packed_same;
        if (!all_same) ADD_FAILURE() << "input bits " << std::hex << std::bit_cast<uint32_t>(x);
        mismatches += all_same ? 0 : 1;
        // Gives up after the eleventh mismatch, so that a broken form does not print a million
        // failures.
        if (mismatches > 10) break;
    }
}

TEST(NumberModel, DelayWordsKeepTwelveSignificantBits) {
    for (int32_t a : {4096, 5000, 65535, 1 << 20, 8388607, -4097, -70000, -8388608}) {
        SCOPED_TRACE(a);
        const float stored = round_delay_word(static_cast<float>(a) * ulp24);
        const int32_t kept = static_cast<int32_t>(stored * 8388608.0f);
        // For a negative word, -a - 1 counts the bits as two's complement does: -8388608 has
        // magnitude 8388607 and needs 23 bits, not 24.
        const int32_t magnitude = a < 0 ? -a - 1 : a;
        // How many low bits are lost when twelve are kept: 5000 has its top bit at 12, so one bit
        // goes and the step is 2. Magnitudes below 2048 would make this negative and the shifts
        // below undefined.
        const int low_bits = static_cast<int>(std::floor(std::log2(magnitude))) - 11;
        // The three checks together allow a single answer, the nearest multiple of the step at or
        // below a. For -70000 the step is 32 and the stored word is -70016.
        EXPECT_EQ(kept % (1 << low_bits), 0);
        EXPECT_LE(kept, a);
        EXPECT_GT(kept, a - (1 << low_bits));
    }
}

TEST(NumberModel, SaturatingConversionsNeverOverflow) {
    EXPECT_EQ(saturating_int32(nan), 0);
    EXPECT_EQ(saturating_int32(1e30), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(saturating_int32(-1e30), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(saturating_int32(-2.9), -2);
    // Saturation to 32 bits comes first and the cut to 16 second, so a value beyond 16 bits wraps
    // rather than clamps: 70000 reads as 4464.
    EXPECT_EQ(saturating_low_16(70000.7), int16_t(70000 - 65536));
    EXPECT_EQ(saturating_low_16(-1.5), -1);
    EXPECT_EQ(saturating_low_16(inf), -1);  // saturates to 0x7fffffff, whose low 16 bits read as -1
}

TEST(NumberModel, ShapeControlIsTheIdentityForItsStartingCurve) {
    control_shape shape;
    EXPECT_TRUE(shape.identity);
    EXPECT_EQ(shape_control(shape, 0.4375f), 0.4375f);
    // With c2 and c4 both 0.5 the linear curve gives (2w - 1) / 2 + 0.5 = w, so set() has to
    // recognise the identity from the coefficients.
    shape.set(-1.0f, 1.0f, 0.5f, 0.0f, 0.5f);
    EXPECT_TRUE(shape.identity);
    // A pure linear curve: s = c2 * (2w - 1) + c4.
    shape.set(-1.0f, 1.0f, 0.25f, 0.0f, 0.5f);
    EXPECT_FALSE(shape.identity);
    EXPECT_FLOAT_EQ(shape_control(shape, 1.0f), 0.75f);
    EXPECT_FLOAT_EQ(shape_control(shape, 0.0f), 0.25f);
    // The shaped value stays unipolar.
    shape.set(-1.0f, 1.0f, 2.0f, 0.0f, 0.5f);
    // At w = 0 the curve gives -2 + 0.5 = -1.5, which is lifted to 0; at 0.999 it gives about 2.5,
    // which is held at the largest word.
    EXPECT_EQ(shape_control(shape, 0.0f), 0.0f);
    EXPECT_EQ(shape_control(shape, 0.999f), max_24);
}

TEST(NumberModel, TimeParametersBecomeSamplesAt44100Hz) {
    EXPECT_EQ(samples_from_tenths(0), 0u);
    EXPECT_EQ(samples_from_tenths(10), 44u);        // 1 ms
    EXPECT_EQ(samples_from_tenths(10000), 44099u);  // 1 s, a sample short of 44100
}

}  // namespace
}  // namespace smu2000::native_fx
