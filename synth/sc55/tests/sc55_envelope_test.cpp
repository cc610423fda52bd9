#include <gtest/gtest.h>

#include <memory>

#include "synth/sc55/tests/kit/sc55_sound_blob_builder.hpp"
#include "synth/sc55/voices/sc55_envelope.hpp"

namespace {

TEST(Sc55Envelope, RateCodes) {
    struct Case {
        uint16_t difference;
        uint32_t count;
        uint8_t code;
    };
    // Found at shift count n: the exponent byte of n and the next five bits, rounded; else four bits, rounded.
    const Case cases[] = {{0x8000, 7, 112}, {0xFFFF, 0, 16}, {0x4000, 7, 96 | 0}, {0x0040, 7, 2}, {0x0001, 7, 0}};
    for (const Case& k : cases) {
        EXPECT_EQ(sc55_rate_code(k.difference, k.count), k.code) << std::hex << k.difference;
    }
}

TEST(Sc55Envelope, ShortSegmentsCompleteAtOnce) {
    const Sc55SegmentResult zero = sc55_env_segment(0, 1, 0, 0, 0x60, false, 0);
    EXPECT_EQ(zero.control, 0x60AF);
    EXPECT_EQ(zero.level, 0x6000);
    EXPECT_EQ(zero.position & 0xFFFF, 0xFFFFu);
    EXPECT_EQ(sc55_env_segment(4, 1, 0, 0, 0x60, false, 0x6000).control, 0xFF00);  // already there
    const Sc55SegmentResult fall = sc55_env_segment(8, 1, 0, 0x80, 0x20, false, 0x8000);
    EXPECT_EQ(fall.control >> 8, 0x20);
    EXPECT_NE(fall.control & 0xFF, 0);
}

TEST(Sc55Envelope, LinearSegmentMovesInProportion) {
    // Duration 0x80000 eighth-ticks: one unit of progress per tick.
    const Sc55SegmentResult quarter = sc55_env_segment(0x80000, 0x4000, 0, 0x40, 0x80, false, 0);
    EXPECT_EQ(quarter.level, 0x4000 + 0x1000);
    EXPECT_EQ(quarter.position, 0x4000u);
    // Past the end: the level is the target and the high half keeps the ticks left over.
    const Sc55SegmentResult done = sc55_env_segment(0x80000, 0xFFFF, 0x10, 0x40, 0x80, false, 0);
    EXPECT_EQ(done.level, 0x8000);
    EXPECT_EQ(done.position, (0x10u << 16) | 0xFFFF);
    // A rising segment whose ramp already has the level's high byte aims one step above it.
    const Sc55SegmentResult near = sc55_env_segment(0x80000, 0x100, 0, 0x40, 0x80, false, 0x4000);
    EXPECT_EQ(near.level, 0x4040);
    EXPECT_EQ(near.control, 0x4102);
}

TEST(Sc55Envelope, ExponentialDecayFallsFastFirst) {
    // Halfway through a full fall the level is below one percent of the start; a linear one is at half.
    const Sc55SegmentResult exp = sc55_env_segment(0x80000, 0x8000, 0, 0xFF, 0x00, true, 0xFF00);
    const Sc55SegmentResult lin = sc55_env_segment(0x80000, 0x8000, 0, 0xFF, 0x00, false, 0xFF00);
    EXPECT_LT(exp.level, 0xFF00 / 100);
    EXPECT_NEAR(lin.level, 0xFF00 / 2, 0x100);
    // Rising exponentially it is already above 99 percent halfway.
    const Sc55SegmentResult rise = sc55_env_segment(0x80000, 0x8000, 0, 0x00, 0xFF, true, 0);
    EXPECT_GT(rise.level, 0xFF00 * 99 / 100);
}

// The segment shape is one exponential from 1 to 65535 over 256 steps (65535 over 255 steps is a ratio of
// 1.0445 a step): it never falls, and each entry is that ratio times the one before, within what rounding to
// whole numbers allows: about 1 percent from 100 up, under 0.05 percent from 1000 up.
TEST(Sc55Envelope, TheExponentialCurveRisesByOneRatioFromEndToEnd) {
    EXPECT_EQ(sc55_exp_curve[0], 1);
    EXPECT_EQ(sc55_exp_curve[96], 64);
    EXPECT_EQ(sc55_exp_curve[255], 65535);
    EXPECT_EQ(sc55_exp_curve[256], 65535);
    struct Band {
        uint16_t from;
        double low;
        double high;
    };
    const Band bands[] = {{100, 1.039, 1.050}, {1000, 1.0441, 1.0451}};
    for (size_t i = 1; i < 256; ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(sc55_exp_curve[i], sc55_exp_curve[i - 1]);
        const double ratio = double(sc55_exp_curve[i]) / sc55_exp_curve[i - 1];
        for (const Band& b : bands) {
            if (sc55_exp_curve[i - 1] < b.from) continue;
            EXPECT_GT(ratio, b.low);
            EXPECT_LT(ratio, b.high);
        }
    }
}

TEST(Sc55Envelope, ControllerAmountsPerSemitone) {
    const std::array<int16_t, 5> none{};
    EXPECT_EQ(sc55_controller_amount(0, 0x58, 127, none).amount, 24000);
    EXPECT_EQ(sc55_controller_amount(0, 0x28, 127, none).amount, -24000);
    EXPECT_EQ(sc55_controller_amount(0, 0x40, 127, none).amount, 0);
    EXPECT_EQ(sc55_controller_amount(0, 0x41, 127, none).amount, 1000);
    // The precomputed source amounts add before the limit: 3048 units is the most a pitch can move.
    const std::array<int16_t, 5> sources = {3000, 3000, 0, 0, 0};
    EXPECT_EQ(sc55_controller_amount(0, 0x40, 0, sources).amount, 24000);
    EXPECT_EQ(sc55_controller_amount(11, 0x40, 0, none).amount, 0);
}

TEST(Sc55Envelope, LinearTvfSegment) {
    std::array<uint16_t, 128> times{};
    times.fill(0x1000);
    Sc55TimeFactors factors{{256, 256}, {256, 256}, {64, 64, 64}, 0};
    Sc55LinearSegment s{0, 0, 40, 0, -100, 300, 0};
    ASSERT_TRUE(sc55_linear_segment(s, 0, factors, times, 256));  // duration 0x1000: halfway after 256 ticks
    EXPECT_EQ(s.position, 0x8000);
    EXPECT_EQ(s.value, 100);
    EXPECT_EQ(s.step, 8);
    ASSERT_TRUE(sc55_linear_segment(s, 0, factors, times, 344));
    EXPECT_EQ(s.position, 0xFFFF);
    EXPECT_EQ(s.value, 300);
    EXPECT_EQ(s.carry, (0x8000 + 344 * 128 - 0xFFFF) / 128);
    times.fill(8);
    Sc55LinearSegment quick{0, 5, 40, 0, 0, -50, 0};
    ASSERT_TRUE(sc55_linear_segment(quick, 1, factors, times, 1));
    EXPECT_EQ(quick.value, -50);
    EXPECT_EQ(quick.step, 8);
    EXPECT_EQ(quick.carry, 5);
    EXPECT_FALSE(sc55_linear_segment(quick, 3, factors, times, 1));
    quick.time = 128;
    EXPECT_FALSE(sc55_linear_segment(quick, 0, factors, times, 1));
}

class Sc55TvaEnvelopeStart : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sc55_load_sound_data(data_, sc55test::sound_blob(15)));
        instrument_ = data_->instruments.slots[0];
        std::array<uint8_t, 92>& raw = instrument_.partials[0].raw;
        raw[0] = 0x7F;  // no delay: a time whose table entry is below 4
        raw[69] = 0;    // bias level
        raw[70] = 0;    // bias curve
        raw[71] = 64;   // no bias sensitivity
        raw[74] = raw[75] = raw[76] = raw[77] = 0;
        raw[78] = 0x80;  // attack time 0, linear
        raw[85] = raw[86] = 0;
        raw[87] = raw[88] = 64;
        raw[89] = 84;
        raw[90] = 64;
        instrument_.common[0] = 0;
        data_->tables.env_time_table.fill(0);
        data_->tables.env_time_table[0x7F] = 0;
    }
    std::unique_ptr<Sc55SoundData> data_;
    Sc55Instrument instrument_{};
};

TEST_F(Sc55TvaEnvelopeStart, VelocityTimeFactorWrapsBeforeTheDivision) {
    const Sc55TvaStart at63 = sc55_tva_env_start(instrument_, 0, 1, 60, 63, 64, *data_);
    const Sc55TvaStart at64 = sc55_tva_env_start(instrument_, 0, 1, 60, 64, 64, *data_);
    ASSERT_TRUE(at63.valid);
    ASSERT_TRUE(at64.valid);
    EXPECT_EQ(at63.envelope.velocity_factor[0], 31);
    EXPECT_EQ(at64.envelope.velocity_factor[0], 32512);
    EXPECT_EQ(at64.envelope.velocity_factor[1], 256);
    EXPECT_EQ(at64.envelope.key_factor[0], 256);
}

TEST_F(Sc55TvaEnvelopeStart, InstantAttackUsesTheFastestRate) {
    const Sc55TvaStart start = sc55_tva_env_start(instrument_, 0, 1, 60, 100, 64, *data_);
    ASSERT_TRUE(start.valid);
    const Sc55TvaEnvelope& e = start.envelope;
    EXPECT_EQ(e.segment, 1);
    EXPECT_EQ(e.times[0], 0x00);  // raw 0x80: time 0 and the linear shape
    EXPECT_EQ(e.control & 0xFF, 0xBA);
    EXPECT_EQ(e.control >> 8, e.levels[0]);
    EXPECT_EQ(e.delay_total, 0xFFFF);
    EXPECT_EQ(e.delay_rate, 0);
}

TEST_F(Sc55TvaEnvelopeStart, RefusesWhatItCannotPlay) {
    EXPECT_FALSE(sc55_tva_env_start(instrument_, 2, 1, 60, 100, 64, *data_).valid);
    EXPECT_FALSE(sc55_tva_env_start(instrument_, 0, 0x8001, 60, 100, 64, *data_).valid);
    EXPECT_FALSE(sc55_tva_env_start(instrument_, 0, 99, 60, 100, 64, *data_).valid);  // no such sample
    EXPECT_FALSE(sc55_tva_env_start(instrument_, 0, 1, 60, 128, 64, *data_).valid);
    EXPECT_FALSE(sc55_tva_env_start(instrument_, 0, 1, 60, 100, 128, *data_).valid);
    EXPECT_FALSE(sc55_tva_env_start(instrument_, 1, 1, 60, 100, 64, *data_).valid);  // partial 1 is absent
    instrument_.partials[0].raw[71] = 90;
    EXPECT_FALSE(sc55_tva_env_start(instrument_, 0, 1, 60, 100, 64, *data_).valid);
}

TEST_F(Sc55TvaEnvelopeStart, DelayFromItsTime) {
    data_->tables.env_time_table[0x10] = 804;  // (804 + 4) / 8 = 101 ticks
    instrument_.partials[0].raw[0] = 0x10;
    const Sc55TvaStart delayed = sc55_tva_env_start(instrument_, 0, 1, 60, 100, 64, *data_);
    ASSERT_TRUE(delayed.valid);
    EXPECT_EQ(delayed.envelope.delay_rate, 0xFFFF / 101);
    EXPECT_EQ(delayed.envelope.delay_total, 0);
    EXPECT_EQ(delayed.envelope.levels[3], 0);
}

}  // namespace
