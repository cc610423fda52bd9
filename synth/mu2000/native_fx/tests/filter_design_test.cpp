/*
 * Tests the filter design, from parameters and tables to rounded 16-bit coefficients. The fixture
 * holds a synthetic program ROM with standard tables; quantised picks a scale through
 * fitting_shift, fetches the coefficients and returns them as a section, whose magnitude is
 * compared with closed-form gains within its own rounding_bound. Other tests overwrite single
 * table entries to place coefficients at chosen values, so that rounding, the sum correction and
 * 16-bit wrapping can be predicted to the unit. The rest feed in parameters or table values
 * outside the usual range.
 */
#include "synth/mu2000/native_fx/filter_design.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "synth/mu2000/native_fx/tests/kit/synthetic_program_rom.hpp"

namespace smu2000::native_fx::testing {
namespace {

using complex = std::complex<double>;

// A quantised section as the flows run it: y = b0 x + b1 x' + b2 x'' + a1 y' + a2 y''.
struct section {
    double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double step = 0;  // one unit of the 16-bit coefficients

    // Evaluates the feed-forward part at w radians per sample, where one sample of delay is a
    // rotation by -w. At w = 0 it is simply b0 + b1 + b2.
    complex numerator(double w) const {
        const complex z1 = std::polar(1.0, -w);
        return b0 + b1 * z1 + b2 * z1 * z1;
    }
    // The feedback terms are added in the recursion, so they change sign when moved to the
    // output's side. At w = 0 this is 1 - (a1 + a2), which is why the DC gain depends on the
    // coefficients only through their sums.
    complex denominator(double w) const {
        const complex z1 = std::polar(1.0, -w);
        return 1.0 - a1 * z1 - a2 * z1 * z1;
    }
    double magnitude(double w) const { return std::abs(numerator(w) / denominator(w)); }
    // How far 16-bit rounding can move the magnitude: each coefficient within half a step, plus the one step that
    // the sum correction may add to one feed-forward and one feedback coefficient.
    double rounding_bound(double w) const {
        // Three feed-forward coefficients off by half a step, plus the correction, give 2.5 steps
        // on the numerator. Two feedback coefficients plus the correction give 2 steps on the
        // denominator, and an error there reaches the result multiplied by the magnitude. Dividing
        // by the denominator turns both into an error of the response; it grows near a pole, where
        // the denominator is small.
        return step * (2.5 + 2.0 * magnitude(w)) / std::abs(denominator(w)) + 1e-5;
    }
};

// The test framework builds a new fixture for every test, so table entries that one test
// overwrites are back to standard in the next.
class FilterDesign : public ::testing::Test {
protected:
    FilterDesign() { rom_.fill_standard_tables(); }

    // The smallest shift whose scale holds every coefficient of the design.
    int32_t fitting_shift(filter_type type, int32_t frequency, int32_t gain, int32_t q) const {
        filter_design d;
        design_filter(d, rom_.view(), type, frequency, gain, q);
        // All five slots are scanned whatever the type, since a first-order design keeps its
        // feedback coefficient in b2.
        const double largest =
            std::max({std::abs(d.b0), std::abs(d.b1), std::abs(d.b2), std::abs(d.a1), std::abs(d.a2)});
        // At shift s a coefficient is stored in units of 2^s / 32768. A largest value of 1.0 would
        // need 32768 at shift 0, which does not fit, and becomes 16384 at shift 1; 3.9 needs shift
        // 2, where it is about 31949. The search ends at 4, and that last scale is taken without
        // checking that the value fits.
        int32_t shift = 0;
        while (shift < 4 && largest * (1 << (15 - shift)) >= 32767.0) ++shift;
        return shift;
    }

    section quantised(filter_type type, int32_t frequency, int32_t gain, int32_t q) const {
        const int32_t shift = fitting_shift(type, frequency, gain, q);
        section s;
        s.step = std::ldexp(1.0, shift) / 32768.0;
        // The two functions deliver differently. First-order coefficients arrive as floats already
        // scaled back, in the order feedback, b1, b0; the biquad's arrive as raw 16-bit integers,
        // feed-forward first, and need multiplying by the step.
        if (static_cast<int32_t>(type) <= 3) {
            std::array<float, 3> c{};
            first_order_coefficients(c, rom_.view(), type, shift, frequency, gain);
            s.b0 = c[2], s.b1 = c[1], s.a1 = c[0];
        } else {
            std::array<int16_t, 5> c{};
            biquad_coefficients(c, rom_.view(), type, shift, frequency, gain, q);
            s.b0 = c[0] * s.step, s.b1 = c[1] * s.step, s.b2 = c[2] * s.step;
            s.a1 = c[3] * s.step, s.a2 = c[4] * s.step;
        }
        return s;
    }

    // The design frequency of a table entry: the bilinear term is tan(w / 2).
    double centre(int32_t frequency) const { return 2.0 * std::atan(double(rom_.view().f32(1615336 + 4 * frequency))); }

    synthetic_program_rom rom_;
};

struct response_case {
    const char* name;
    filter_type type;
    int32_t gain;
    int32_t q;
    double dc, nyquist, at_centre;
};

TEST_F(FilterDesign, EachTypeMeetsItsAnalyticResponseAtDcNyquistAndCentre) {
    // The gain table starts at parameter 52, so parameter 70 reads entry 18 and the neutral 64
    // reads entry 12. Parameter 58 is the matching cut, expected at the reciprocal.
    const double g = standard_eq_gain(18);  // +6 steps
    // A second-order shelf behaves like two equal first-order shelves in a row, each with the
    // stage gain: the far end has the stage gain squared, and the centre has sqrt((1 + s2) / 2)
    // twice, which is (1 + s2) / 2.
    const double s2 = std::pow(standard_eq_stage_gain(18), 2);
    const double rt = std::sqrt(0.5);
    // The q column is in tenths, so 20 means a Q of 2. For the second-order low and high pass the
    // level at the centre is Q times the gain, hence 2 * g for a Q of 2 and 0.7 for a q of 7; the
    // band pass stays at 1 there whatever its Q.
    const response_case cases[] = {
        {"low pass 1", filter_type::first_order_low_pass, 64, 0, 1, 0, rt},
        {"low pass 1 with gain", filter_type::first_order_low_pass, 70, 0, g, 0, g * rt},
        {"high pass 1", filter_type::first_order_high_pass, 64, 0, 0, 1, rt},
        {"low shelf 1 boost", filter_type::first_order_low_shelf, 70, 0, g, 1, std::sqrt((1 + g * g) / 2)},
        {"low shelf 1 cut", filter_type::first_order_low_shelf, 58, 0, 1 / g, 1, std::sqrt(2 / (1 + g * g))},
        {"high shelf 1 boost", filter_type::first_order_high_shelf, 70, 0, 1, g, std::sqrt((1 + g * g) / 2)},
        {"high shelf 1 cut", filter_type::first_order_high_shelf, 58, 0, 1, 1 / g, std::sqrt(2 / (1 + g * g))},
        {"low pass 2, Q 1", filter_type::low_pass, 64, 10, 1, 0, 1},
        {"low pass 2, Q 2, gain", filter_type::low_pass, 70, 20, g, 0, 2 * g},
        {"high pass 2, Q 0.7", filter_type::high_pass, 64, 7, 0, 1, 0.7},
        {"low shelf 2 boost", filter_type::second_order_low_shelf, 70, 0, s2, 1, (1 + s2) / 2},
        {"low shelf 2 cut", filter_type::second_order_low_shelf, 58, 0, 1 / s2, 1, 2 / (1 + s2)},
        {"high shelf 2 boost", filter_type::second_order_high_shelf, 70, 0, 1, s2, (1 + s2) / 2},
        {"high shelf 2 cut", filter_type::second_order_high_shelf, 58, 0, 1, 1 / s2, 2 / (1 + s2)},
        {"band pass", filter_type::band_pass, 64, 30, 0, 0, 1},
        {"notch", filter_type::notch, 64, 10, 1, 1, 0},
        {"peaking boost", filter_type::peaking, 70, 10, 1, 1, g},
        {"peaking cut", filter_type::peaking, 58, 10, 1, 1, 1 / g},
        {"gain only", filter_type::gain_only, 70, 0, g, g, g},
    };
    for (const response_case& c : cases) {
        for (int32_t frequency : {36, 42, 48}) {
            SCOPED_TRACE(::testing::Message() << c.name << " at entry " << frequency);
            const section s = quantised(c.type, frequency, c.gain, c.q);
            const double w0 = centre(frequency);
            EXPECT_NEAR(s.magnitude(1e-9), c.dc, s.rounding_bound(1e-9));
            EXPECT_NEAR(s.magnitude(std::numbers::pi - 1e-9), c.nyquist, s.rounding_bound(std::numbers::pi - 1e-9));
            EXPECT_NEAR(s.magnitude(w0), c.at_centre, s.rounding_bound(w0));
        }
    }
}

TEST_F(FilterDesign, BoostTimesItsCutIsAboutUnity) {
    const filter_type symmetric[] = {filter_type::first_order_low_shelf, filter_type::first_order_high_shelf,
                                     filter_type::second_order_low_shelf, filter_type::second_order_high_shelf,
                                     filter_type::peaking};
    for (filter_type type : symmetric) {
        // Twelve steps either way reach parameters 76 and 52, the two ends of the gain table.
        for (int32_t k : {1, 6, 12}) {
            SCOPED_TRACE(::testing::Message() << "type " << int(type) << ", +-" << k);
            const section boost = quantised(type, 40, 64 + k, 10);
            const section cut = quantised(type, 40, 64 - k, 10);
            for (double w : {0.001, 0.05, centre(40), 0.8, 2.0, 3.1}) {
                // An error in one factor reaches the product multiplied by the other factor, so
                // each section's bound is weighted with the other's magnitude. The product of the
                // two errors is small enough to leave out.
                const double bound =
                    boost.rounding_bound(w) * cut.magnitude(w) + cut.rounding_bound(w) * boost.magnitude(w);
                EXPECT_NEAR(boost.magnitude(w) * cut.magnitude(w), 1.0, bound) << "w " << w;
            }
        }
    }
}

TEST_F(FilterDesign, CentreGainOfTheSymmetricTypesIsFlat) {
    for (filter_type type :
         {filter_type::first_order_low_shelf, filter_type::first_order_high_shelf, filter_type::second_order_low_shelf,
          filter_type::second_order_high_shelf, filter_type::peaking}) {
        SCOPED_TRACE(int(type));
        const section flat = quantised(type, 40, 64, 10);
        for (double w : {0.01, centre(40), 2.5}) EXPECT_NEAR(flat.magnitude(w), 1.0, flat.rounding_bound(w));
        // One step either side of the centre reads the same table entry, so the two sections undo each other.
        const section boost = quantised(type, 40, 65, 10);
        const section cut = quantised(type, 40, 63, 10);
        EXPECT_NEAR(boost.magnitude(0.01) * cut.magnitude(0.01), 1.0, 1e-3);
    }
}

// Rounding three coefficients separately can move their sum by up to 1.5 steps. Taking one step
// back when the error passes half a step brings it within 0.5: an error of 1.2, for instance,
// becomes 0.2. The loops check this for every type over the whole frequency and gain range at a Q
// of 1, on the smallest scale that fits; the extra 1e-3 allows for float rounding.
TEST_F(FilterDesign, QuantisedSumsStayWithinHalfAStepOfTheExactSums) {
    for (int32_t type = 0; type <= 11; ++type) {
        for (int32_t frequency = 0; frequency <= 60; frequency += 3) {
            for (int32_t gain = 52; gain <= 76; gain += 4) {
                SCOPED_TRACE(::testing::Message() << "type " << type << " freq " << frequency << " gain " << gain);
                const auto t = static_cast<filter_type>(type);
                const int32_t shift = fitting_shift(t, frequency, gain, 10);
                const double scale = std::ldexp(1.0, 15 - shift);
                filter_design d;
                design_filter(d, rom_.view(), t, frequency, gain, 10);
                std::array<int16_t, 5> c{};
                biquad_coefficients(c, rom_.view(), t, shift, frequency, gain, 10);
                const bool first = type <= 3;
                const double exact_forward =
                    float(d.b0 * scale) + float(d.b1 * scale) + (first ? 0.0 : float(d.b2 * scale));
                // In a first-order design b2 holds the feedback coefficient. The quantised form
                // puts it in slot 3 and leaves slots 2 and 4 at zero.
                const double exact_feedback = first ? float(d.b2 * scale) : float(d.a1 * scale) + float(d.a2 * scale);
                EXPECT_LE(std::abs(c[0] + c[1] + c[2] - exact_forward), 0.5 + 1e-3);
                EXPECT_LE(std::abs(c[3] + c[4] - exact_feedback), 0.5 + 1e-3);
                if (first) {
                    EXPECT_EQ(c[2], 0);
                    EXPECT_EQ(c[4], 0);
                }
            }
        }
    }
}

TEST_F(FilterDesign, GainOnlyAtTheCentreIsTheUnityTableEntry) {
    filter_design d;
    design_filter(d, rom_.view(), filter_type::gain_only, 30, 64, 10);
    // The table stores floats, so the expected gain is narrowed to float before the comparison in
    // double; without that the two could differ in the last bits.
    EXPECT_EQ(d.b0, double(float(standard_eq_gain(12))));
    EXPECT_EQ(d.b1, 0.0);
    EXPECT_EQ(d.b2, 0.0);
    EXPECT_EQ(d.a1, 0.0);
    EXPECT_EQ(d.a2, 0.0);
    EXPECT_EQ(d.count, 5);
}

TEST_F(FilterDesign, ShiftOneQuantisesAHalfTo8192) {
    rom_.set_eq_frequency(0, 1.0f);  // a low pass whose two feed-forward coefficients are 0.5 and feedback 0
    std::array<float, 3> c{};
    first_order_coefficients(c, rom_.view(), filter_type::first_order_low_pass, 1, 0, 64);
    EXPECT_EQ(c[0], 0.0f);
    EXPECT_EQ(c[1], 0.5f);
    EXPECT_EQ(c[2], 0.5f);
    std::array<int16_t, 5> raw{};
    biquad_coefficients(raw, rom_.view(), filter_type::first_order_low_pass, 1, 0, 64, 10);
    // At shift 1 a unit is 2 / 32768, so 0.5 becomes 0.5 x 16384 = 8192. The float form undoes the
    // scale and gives 0.5 again.
    EXPECT_EQ(raw[0], 8192);
    EXPECT_EQ(raw[1], 8192);
}

// A first-order low pass with K = 1 has b0 = b1 = G / 2: the gain table places both coefficients at a chosen
// fraction of a 16-bit step, so the sum correction can be watched.
TEST_F(FilterDesign, SumCorrectionIsStrictAndBreaksTiesByTheRule) {
    struct tie_case {
        const char* what;
        double fraction;  // of a step, for both coefficients (error -fraction below a half, 1 - fraction above)
        int16_t b0, b1;
    };
    // With a fraction of 0.375 both coefficients round down to 1000, each 0.375 too low; the total
    // of -0.75 passes the limit and b0 goes up to 1001. With 0.625 both round up to 1001, the
    // total is +0.75 and b1 comes down to 1000. Fractions of 0.25 and 0.75 total exactly half a
    // step and change nothing.
    const tie_case cases[] = {
        {"errors summing to exactly -0.5 stay", 0.25, 1000, 1000},
        {"errors below -0.5 raise b0 on a tie", 0.375, 1001, 1000},
        {"errors above 0.5 lower b1 on a tie", 0.625, 1001, 1000},
        {"errors summing to exactly 0.5 stay", 0.75, 1001, 1001},
    };
    rom_.set_eq_frequency(0, 1.0f);
    for (const tie_case& c : cases) {
        SCOPED_TRACE(c.what);
        // The factor 2 cancels the halving in the design. The fractions are multiples of 1/8, so
        // the float holds these gains exactly and the totals of exactly half a step really are
        // ties.
        rom_.set_eq_gain(12, static_cast<float>(2.0 * (1000.0 + c.fraction) / 32768.0));
        std::array<int16_t, 5> raw{};
        biquad_coefficients(raw, rom_.view(), filter_type::first_order_low_pass, 0, 0, 64, 10);
        EXPECT_EQ(raw[0], c.b0);
        EXPECT_EQ(raw[1], c.b1);
        std::array<float, 3> scaled{};
        first_order_coefficients(scaled, rom_.view(), filter_type::first_order_low_pass, 0, 0, 64);
        EXPECT_EQ(scaled[2], c.b0 / 32768.0f);
        EXPECT_EQ(scaled[1], c.b1 / 32768.0f);
    }
}

// A coefficient too large for its scale wraps to its low 16 bits, and its rounding error is taken from the
// wrapped value: the correction then lands on it.
TEST_F(FilterDesign, AWrappedCoefficientCarriesItsWrappedError) {
    rom_.set_eq_frequency(0, 1.0f);
    rom_.set_eq_gain(12, 3.0f);  // b0 = b1 = 1.5, beyond the 16-bit range at shift 0
    std::array<int16_t, 5> raw{};
    biquad_coefficients(raw, rom_.view(), filter_type::first_order_low_pass, 0, 0, 64, 10);
    // 49152 wraps to -16384, an error of -65536 on each; the sum correction raises b0 by one.
    EXPECT_EQ(raw[0], -16383);
    EXPECT_EQ(raw[1], -16384);
    std::array<float, 3> scaled{};
    // The float form must show the same wrap and the same correction as the integer one, divided
    // by 32768 at shift 0.
    first_order_coefficients(scaled, rom_.view(), filter_type::first_order_low_pass, 0, 0, 64);
    EXPECT_EQ(scaled[2], -16383 / 32768.0f);
    EXPECT_EQ(scaled[1], -16384 / 32768.0f);
}

// Q and the table indexes come straight from user parameters; the design clamps them rather than dividing by
// zero or reading past its tables.
TEST_F(FilterDesign, OutOfRangeParametersAreClampedToTheTables) {
    struct clamp_case {
        const char* what;
        filter_type type;
        int32_t frequency, gain, q;
        int32_t clamped_frequency, clamped_gain, clamped_q;
    };
    // Each out-of-range request has to give the same design as the nearest allowed one: frequency
    // entries run from 0 to 60, gains from 52 to 76, and q goes no lower than 1, a Q of 0.1.
    const clamp_case cases[] = {
        {"Q of 0", filter_type::low_pass, 30, 64, 0, 30, 64, 1},
        {"negative Q", filter_type::peaking, 30, 70, -5, 30, 70, 1},
        {"Q of 0 for a band pass", filter_type::band_pass, 30, 64, 0, 30, 64, 1},
        {"frequency past the table", filter_type::notch, 200, 64, 10, 60, 64, 10},
        {"negative frequency", filter_type::high_pass, -3, 64, 10, 0, 64, 10},
        {"gain above the table", filter_type::peaking, 30, 127, 10, 30, 76, 10},
        {"gain below the table", filter_type::first_order_low_shelf, 30, 0, 10, 30, 52, 10},
    };
    for (const clamp_case& c : cases) {
        SCOPED_TRACE(c.what);
        filter_design got, expected;
        design_filter(got, rom_.view(), c.type, c.frequency, c.gain, c.q);
        design_filter(expected, rom_.view(), c.type, c.clamped_frequency, c.clamped_gain, c.clamped_q);
        for (double v : {got.b0, got.b1, got.b2, got.a1, got.a2}) EXPECT_TRUE(std::isfinite(v));
        EXPECT_EQ(got.b0, expected.b0);
        EXPECT_EQ(got.b1, expected.b1);
        EXPECT_EQ(got.a1, expected.a1);
        EXPECT_EQ(got.a2, expected.a2);
    }
}

TEST_F(FilterDesign, NonFiniteTableValuesQuantiseToDefinedValues) {
    rom_.set_eq_frequency(5, -1.0f);  // K = -1 divides by zero in every design
    rom_.set_eq_gain(12, std::numeric_limits<float>::quiet_NaN());
    for (int32_t type = 0; type <= 11; ++type) {
        SCOPED_TRACE(type);
        std::array<int16_t, 5> c{};
        // Converting a NaN or an infinity to an integer is undefined in C++, so such values have
        // to be dealt with before the cast to 16 bits.
        biquad_coefficients(c, rom_.view(), static_cast<filter_type>(type), 2, 5, 64, 10);
        std::array<float, 3> f{};
        // The remainder keeps the type within 0 to 3, the first-order ones this function is for.
        first_order_coefficients(f, rom_.view(), static_cast<filter_type>(type % 4), 2, 5, 64);
        for (float v : f) EXPECT_TRUE(std::isfinite(v));
    }
}

TEST_F(FilterDesign, TypesAboveElevenArePeaking) {
    filter_design peaking, other;
    design_filter(peaking, rom_.view(), filter_type::peaking, 30, 70, 15);
    design_filter(other, rom_.view(), static_cast<filter_type>(12), 30, 70, 15);
    EXPECT_EQ(other.b0, peaking.b0);
    EXPECT_EQ(other.a2, peaking.a2);
}

}  // namespace
}  // namespace smu2000::native_fx::testing
