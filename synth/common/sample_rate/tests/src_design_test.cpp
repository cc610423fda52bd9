#include "synth/common/sample_rate/src_design.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "synth/common/sample_rate/src_escape.hpp"

namespace {

// Sizes worked out by hand from the design rule: a = max(1.003 x, 1), d = ceil(48 a), taps = 3 d + 1, and the
// transform the smallest power of two not below 3072 d + 1024.
TEST(SrcDesign, SizesFollowTheRatio) {
    struct SizeCase {
        double ratio;
        int32_t halfLength;
        int32_t taps;
        size_t transformLength;
    };
    const SizeCase cases[] = {
        {32000.0 / 48000.0, 48, 145, 262144},  // a = 1; 148,480 rounds up to 2^18
        {62500.0 / 48000.0, 63, 190, 262144},  // a = 1.30599; 194,560
        {24.0, 1156, 3469, 4194304},           // a = 24.072; 3,552,256
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.ratio);
        const SrcDesignSize size = src_design_size(c.ratio);
        EXPECT_EQ(size.halfLength, c.halfLength);
        EXPECT_EQ(size.taps, c.taps);
        EXPECT_EQ(size.transformLength, c.transformLength);
    }
}

TEST(SrcDesign, EveryPhaseRowSumsToOne) {
    for (double ratio : {32000.0 / 48000.0, 62500.0 / 48000.0}) {
        SCOPED_TRACE(ratio);
        SrcTable table;
        src_design(table, ratio);
        ASSERT_EQ(table.coefficients.size(), static_cast<size_t>(table.taps) * kSrcPhaseRows);
        for (int32_t k = 0; k < kSrcPhaseRows; ++k) {
            double sum = 0.0;
            for (int32_t m = 0; m < table.taps; ++m) sum += table.row(k)[m];
            EXPECT_NEAR(sum, 1.0, 1e-5) << "row " << k;
        }
    }
}

// Minimum phase puts the filter's energy at its start: the newest input frames weigh most, so the delay at
// low frequencies is a few samples where a linear-phase filter of this length would delay by d = 48.
TEST(SrcDesign, TheResponseIsMinimumPhase) {
    SrcTable table;
    src_design(table, 32000.0 / 48000.0);
    double early = 0.0;
    double total = 0.0;
    double delay = 0.0;
    for (int32_t m = 0; m < table.taps; ++m) {
        const double c = table.row(0)[m];
        total += c * c;
        if (m < table.taps / 4) early += c * c;
        delay += m * c;
    }
    EXPECT_GT(early / total, 0.99);
    EXPECT_LT(delay, 48.0 / 4);
}

TEST(SrcDesign, ABadRatioRaisesBeforeTouchingTheTable) {
    SrcTable table;
    src_design(table, 2.0);
    const SrcTable before = table;
    for (double ratio : {25.0, 24.000001, 0.0, -1.0, std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::denorm_min()}) {
        SCOPED_TRACE(ratio);
        char error[kSrcErrorTextBytes] = "untouched";
        EXPECT_FALSE(src_run_setup(error, [&] { src_design(table, ratio); }));
        EXPECT_STREQ(error, "SRC ratio");
        EXPECT_EQ(table.taps, before.taps);
        EXPECT_EQ(table.coefficients, before.coefficients);
    }
}

}  // namespace
