/*
 * Tests the auto wah on a synthetic ROM, through its two parameter-driven variants and one that
 * runs on the record alone. The fixture points the types at one record in both directories;
 * configured then builds a flow, whose settings are read back directly or judged by running
 * impulses and noise through it. Measured peaks are compared with those of a transfer function
 * computed separately. Values must be written to the ROM before configured derives settings from
 * them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "synth/mu2000/native_fx/auto_wah_flow.hpp"
#include "synth/mu2000/native_fx/tests/kit/flow_harness.hpp"
#include "synth/mu2000/native_fx/tests/kit/range_measures.hpp"

namespace smu2000::native_fx::testing {
namespace {

constexpr int32_t auto_wah_kind = 4;
constexpr int32_t lfo_wah = 47;
constexpr int32_t touch_wah = 48;
using params_t = std::array<uint16_t, 16>;
using auto_wah = effect_flow_of<auto_wah_flow, auto_wah_params>;

// Numbers count from 1. Parameters 2 and 11 default to 0, which in the LFO wah keeps the wave and
// the drive path out of a test unless it sets them.
params_t wah_params(std::initializer_list<std::pair<int, uint16_t>> set) {
    params_t p = {20, 0, 64, 20, 64, 20, 64, 40, 64, 128, 0, 64, 64, 40, 100, 60};
    for (const auto& [n, v] : set) p[size_t(n - 1)] = v;
    return p;
}

class AutoWah : public ::testing::Test {
protected:
    AutoWah() {
        rom_.fill_standard_tables();
        // All 16 types lead to record 0, so set_value reaches each of them; types still differ
        // where the settings go by type number, as the ladder test shows.
        for (int32_t type = 0; type < 16; ++type) {
            rom_.set_type_record_number(type_directory::variation, auto_wah_kind, type, 0);
            rom_.set_type_record_number(type_directory::insertion, auto_wah_kind, type, 0);
            rom_.set_level(1, auto_wah_kind, type, 32);
            rom_.set_level(0, auto_wah_kind, type, 32);
        }
        set_value(0, 0.5);  // unity input gains
        set_value(7, 0.5);
        set_value(29, 32767.0 / 32768);  // low-pass feedback of the state-variable filters
        set_value(33, 32767.0 / 32768);
        // The high byte 0xAB and the index mark each word, so a test can see which one changed and
        // that its high byte survived.
        for (int32_t i = 0; i < 6; ++i)
            rom_.set_type_lfo_word(type_directory::variation, auto_wah_kind, 0, i, 0xAB00 + i);
    }

    // Writes both directories, so that the variation and insertion records stay equal.
    void set_value(int32_t j, double v) {
        rom_.set_type_value(type_directory::variation, auto_wah_kind, 0, j, v);
        rom_.set_type_value(type_directory::insertion, auto_wah_kind, 0, j, v);
    }

    std::unique_ptr<auto_wah> configured(int32_t variant, int32_t type_index, const params_t& params,
                                         uint8_t selector = 1, uint16_t block_word_9 = 0) {
        auto flow = std::make_unique<auto_wah>();
        effect_block_context context = harness_.effect_context(selector, 0, auto_wah_kind, type_index, params);
        context.variant = variant;
        context.block_word[9] = block_word_9;
        harness_.configure(*flow, context);
        return flow;
    }

    synthetic_program_rom rom_;
    flow_harness harness_{rom_};
};

// The strongest frequency of an impulse response: the peak of the filter's magnitude response.
double peak_frequency(const std::vector<float>& response) {
    return strongest_frequency(response, 0, response.size(), 100, 5000, 10);
}

// The band-pass output of h = x - l - q b, b += F h, l += F b has the transfer F (1 - z^-1) / (1 + (F^2 + q F - 2)
// z^-1 + (1 - q F) z^-2).
double analytic_band_pass_peak(double f, double q) {
    double best = 0, best_hz = 0;
    // The 0.5 Hz step stays below the test's 1% tolerance, which is about 2 Hz for the lowest
    // offset.
    for (double hz = 100; hz < 5000; hz += 0.5) {
        const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * hz / 44100.0);
        const double m = std::abs(f * (1.0 - z1) / (1.0 + (f * f + q * f - 2) * z1 + (1 - q * f) * z1 * z1));
        if (m > best) best = m, best_hz = hz;
    }
    return best_hz;
}

TEST_F(AutoWah, BandPassPeakSitsWhereTheFourthPowerSweepPutsIt) {
    for (uint16_t offset : {30, 64, 90}) {
        SCOPED_TRACE(offset);
        auto flow = configured(lfo_wah, 1, wah_params({{3, offset}}));
        // Offset 64 gives (199488 >> 4) + 8005 = 20473, so x is 0.6248 and its fourth power about
        // 0.152.
        const double x = static_cast<int16_t>(((offset * 3117) >> 4) + 8005) / 32768.0;
        // Damping 0.5 from resonance 20; the frequency coefficient is the offset to the fourth power.
        const double expected = analytic_band_pass_peak(x * x * x * x, 0.5);
        const stereo_signal out = harness_.run(*flow, {impulse(8192, 0, 0.25f), impulse(8192, 0, 0.25f)});
        EXPECT_NEAR(peak_frequency(out.left) / expected, 1.0, 0.01);
        EXPECT_EQ(out.left, out.right);
    }
}

TEST_F(AutoWah, WaveZeroMovesThePeakByTheDepthParameter) {
    auto flow = configured(lfo_wah, 1, wah_params({{2, 127}, {3, 30}}));
    const std::vector<float> in = impulse(8192, 0, 0.25f);
    harness_.set_wave(0, constant_wave(0.0, 8192 + 32));
    const double low = peak_frequency(harness_.run(*flow, {in, in}).left);
    // Clears the ringing of the first run, so that the wave value is the one difference between
    // the two.
    flow->reset();
    harness_.set_wave(0, constant_wave(0.75, 8192 + 32));
    const double high = peak_frequency(harness_.run(*flow, {in, in}).left);
    EXPECT_GT(high, 2 * low);
}

TEST_F(AutoWah, WithoutDriveTheOutputIsTwiceTheWahOneSampleLate) {
    auto flow = configured(lfo_wah, 1, wah_params({{11, 0}}));
    const auto_wah_output_mix& mix = flow->state().params().output_mix;
    EXPECT_EQ(mix.drive_left, 0.0f);
    EXPECT_EQ(mix.wah_left, 2.0f);
    EXPECT_EQ(mix.drive_right, 0.0f);
    EXPECT_EQ(mix.wah_right, 2.0f);
    const stereo_signal in{white_noise(2048, 3), white_noise(2048, 4)};
    // Uneven call lengths check that held state carries over from call to call.
    const stereo_signal out = harness_.run(*flow, in, {1, 7, 32});
    EXPECT_EQ(out.left[0], 0.0f);
    EXPECT_NE(out.left[1], 0.0f);
    // The drive path's settings change nothing.
    auto other = configured(lfo_wah, 1, wah_params({{11, 0}, {12, 30}, {13, 90}, {14, 10}, {15, 127}}));
    // This run uses the harness's default call lengths, so equality also shows that the split does
    // not matter.
    EXPECT_EQ(harness_.run(*other, in).left, out.left);
}

TEST_F(AutoWah, ResonanceParameterSetsTheDamping) {
    struct row {
        uint16_t p;
        float damping;
    };
    // The expected size is 10 / p in 32768ths, limited to 1, which also covers p = 0: 10 / 11 x
    // 32768 = 29789.1, kept as 29789, and 10 / 65535 x 32768 = 5.0.
    for (const row& r :
         {row{0, -1.0f}, row{10, -1.0f}, row{11, -29789.0f / 32768}, row{20, -0.5f}, row{65535, -5.0f / 32768}}) {
        SCOPED_TRACE(r.p);
        EXPECT_EQ(configured(lfo_wah, 1, wah_params({{4, r.p}}))->state().params().damping[0], r.damping);
        // Touch wah takes its resonance from parameter 3 and uses the second damping entry.
        const auto touch = configured(touch_wah, 1, wah_params({{3, r.p}}));
        EXPECT_EQ(touch->state().params().damping[1], r.damping);
    }
}

TEST_F(AutoWah, LfoWahSetsTheRateOfWaveZeroOnly) {
    // An earlier configure leaves words behind that the next one must replace.
    harness_.configure(*std::make_unique<auto_wah>(), harness_.effect_context(1, 0, auto_wah_kind, 1, {}));
    auto flow = configured(lfo_wah, 1, wah_params({{1, 0x1234}}));
    EXPECT_EQ(harness_.words().lfo_word[0], 0xAB34);  // the standard rate table maps 0x34 to itself
    for (size_t i = 1; i < 6; ++i) EXPECT_EQ(harness_.words().lfo_word[i], 0xAB00 + i);
    // Touch wah brings all six words back to the record's values, so the rate written for the LFO
    // wah does not linger.
    configured(touch_wah, 1, wah_params({{1, 0x1234}}));
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(harness_.words().lfo_word[i], 0xAB00 + i);
}

TEST_F(AutoWah, LadderConstantsFollowTheType) {
    struct row {
        int32_t variant, type;
        int32_t normaliser;
        float later_gain;
    };
    // Parameter 11 at 127 puts the first two gains at the word limit, 32767 / 2048; the type then
    // selects between two pairs of normaliser and later gain.
    for (const row& r : {row{lfo_wah, 1, 29373, 2160.0f / 2048}, row{lfo_wah, 4, 22914, 2416.0f / 2048},
                         row{lfo_wah, 10, 22914, 2416.0f / 2048}, row{touch_wah, 2, 29373, 2160.0f / 2048},
                         row{touch_wah, 6, 22914, 2416.0f / 2048}, row{touch_wah, 7, 29373, 2160.0f / 2048}}) {
        SCOPED_TRACE(::testing::Message() << r.variant << " type " << r.type);
        const auto_wah_params p = configured(r.variant, r.type, wah_params({{11, 127}}))->state().params();
        EXPECT_EQ(p.stage_gains[0], 32767.0f / 2048);
        EXPECT_EQ(p.stage_gains[1], 32767.0f / 2048);
        EXPECT_EQ(p.stage_gains[2], r.normaliser / 2048.0f);
        for (size_t k = 3; k < 7; ++k) EXPECT_EQ(p.stage_gains[k], r.later_gain);
    }
    EXPECT_EQ(configured(lfo_wah, 1, wah_params({{11, 0}}))->state().params().stage_gains[0], 704.0f / 2048);
}

TEST_F(AutoWah, SystemReturnRunsFullyWetAtUnscaledLevel) {
    // Type 1 of the touch wah has no user equaliser, so the level float is entry 48 of the standard table, 12, and
    // above drive 10 the level is 12 x 8192 / 21.0327 / 2 = 2336.9 (x sqrt 2 = 3304.9 when not returning).
    const params_t params = wah_params({{10, 0}, {11, 40}});
    const auto_wah_params returning = configured(touch_wah, 1, params, 1, 1)->state().params();
    EXPECT_EQ(returning.detect_mix[0], 32767.0f / 32768);
    EXPECT_EQ(returning.mono_mix[1], 32767.0f / 32768);
    EXPECT_EQ(returning.drive_level, 2336.0f / 32768);
    // Parameter 10 differs between the two, so equality shows that it is ignored while returning.
    EXPECT_EQ(returning.svf_dry[0],
              configured(touch_wah, 1, wah_params({{10, 127}, {11, 40}}), 1, 1)->state().params().svf_dry[0]);
    // Returning needs selector 1 together with block word 9 = 1; each case here lacks one of them.
    for (uint8_t selector : {uint8_t{1}, uint8_t{0}}) {
        SCOPED_TRACE(int(selector));
        const auto_wah_params plain =
            configured(touch_wah, 1, params, selector, selector == 0 ? 1 : 0)->state().params();
        EXPECT_EQ(plain.detect_mix[0], 23169.0f / 32768);
        // 23170 is 32768 / sqrt 2, against a gain of nearly 1 when returning.
        EXPECT_EQ(plain.mono_mix[0], 23170.0f / 32768);
        EXPECT_EQ(plain.drive_level, 3304.0f / 32768);
        EXPECT_NE(plain.svf_dry[0], returning.svf_dry[0]);
    }
}

TEST_F(AutoWah, TouchWahDecayWordFollowsParameterSixteenWithinItsTable) {
    for (int32_t i = 52; i <= 67; ++i) rom_.put_s16(1633572 + 2 * uint32_t(i), static_cast<int16_t>(1000 + i));
    // The index is held to 52 to 67: 60 reads 1060, while 0 and 65535 read the end entries 1052
    // and 1067.
    for (const auto& [p16, word] :
         {std::pair{0, 1052}, {51, 1052}, {52, 1052}, {60, 1060}, {67, 1067}, {68, 1067}, {65535, 1067}}) {
        SCOPED_TRACE(p16);
        const auto_wah_params p = configured(touch_wah, 6, wah_params({{16, uint16_t(p16)}}))->state().params();
        EXPECT_EQ(p.follower.decay_1, word / 32768.0f);
        EXPECT_EQ(p.follower.decay_2, word / 32768.0f);
        EXPECT_EQ(p.follower.feed_2, -2.0f * word / 32768.0f);
    }
}

TEST_F(AutoWah, OtherVariantsRunOnTheRecordAlone) {
    set_value(69, 0.25);
    set_value(89, 0.125);
    // Parameter 4 = 11 would give the LFO wah a damping of -29789 / 32768, so the zero expected
    // below shows that the parameter is ignored.
    const auto_wah_params p = configured(0, 1, wah_params({{4, 11}, {11, 0}}))->state().params();
    EXPECT_EQ(p.input_gain[0], 1.0f);
    EXPECT_EQ(p.drive_level, 0.25f);
    EXPECT_EQ(p.output_mix.wah_left, 0.5f);
    EXPECT_EQ(p.damping[0], 0.0f);
}

}  // namespace
}  // namespace smu2000::native_fx::testing
