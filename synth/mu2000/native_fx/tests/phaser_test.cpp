/*
 * Runs the phaser on a synthetic program ROM and checks both what it does to sound and the
 * coefficients it derives. The fixture writes a simple record, a test changes single values in the
 * ROM, and configure() then builds a new flow from record and parameters, so ROM changes have to
 * come before it. Some tests pass an impulse, noise or a sine through left_of() and measure the
 * output; others read the derived parameters or the LFO word left in the harness.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "synth/mu2000/native_fx/flow_registry.hpp"
#include "synth/mu2000/native_fx/phaser_flow.hpp"
#include "synth/mu2000/native_fx/tests/kit/flow_harness.hpp"
#include "synth/mu2000/native_fx/tests/kit/range_measures.hpp"
#include "synth/mu2000/native_fx/tests/kit/variation_records.hpp"

namespace smu2000::native_fx::testing {
namespace {

using phaser_effect = effect_flow_of<phaser_flow, phaser_params>;
constexpr int32_t kind = phaser_kind;
constexpr size_t frames = 8192;
constexpr params_t centred = {64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 4, 0, 64, 64, 64, 64};

// The record's left chain without feedback, its fourth stage weighted 1 into the wet mix, wet gain 0.5 and no dry
// path; the sweep is held still so that the stage coefficient is -coef_offset.
class Phaser : public ::testing::Test {
protected:
    Phaser() {
        // configure() uses type 1 unless told otherwise, and the tempo test asks for type 6.
        for (int32_t type : {1, 6}) prepare_variation_type(rom_, kind, type);
        write_phaser_record(rom_);
        // Has to follow write_phaser_record(), whose values these zeros replace.
        for (int32_t j : {20, 45, 66, 86, 88}) set_value(rom_, kind, j, 0.0);
        // All six waves stand at 0 for as many frames as the test signals last, so no sweep moves
        // the coefficient during a run.
        for (size_t i = 0; i < 6; ++i) harness_.set_wave(i, constant_wave(0.0, frames));
    }

    // Each call replaces flow_, which starts the next run from a reset state but also ends the
    // life of the state returned earlier. Copy the parameters, as the tests below do, if they are
    // needed after another call. The cast relies on the registry making a phaser_effect for this
    // kind.
    const phaser_flow& configure(int32_t variant, const params_t& params, int32_t type_index = 1) {
        flow_ = create_effect_flow(kind);
        flow_->reset();
        harness_.configure(*flow_, variation_context(harness_, kind, type_index, variant, params));
        return static_cast<const phaser_effect&>(*flow_).state();
    }

    std::vector<float> left_of(const std::vector<float>& in) { return harness_.run(*flow_, {in, in}).left; }

    synthetic_program_rom rom_;
    flow_harness harness_{rom_};
    std::unique_ptr<effect_flow> flow_;
};

// Mean lag in samples of b's rising zero crossings behind a's, over [from, to).
double crossing_lag(const std::vector<float>& a, const std::vector<float>& b, size_t from, size_t to) {
    auto crossings = [&](const std::vector<float>& s) {
        std::vector<double> at;
        for (size_t n = from + 1; n < to; ++n) {
            // Places the crossing between two samples by linear interpolation: from -0.1 to 0.3
            // the fraction is -0.1 / -0.4 = 0.25 of a sample after the first.
            if (s[n - 1] < 0 && s[n] >= 0) at.push_back(double(n - 1) + s[n - 1] / (s[n - 1] - s[n]));
        }
        return at;
    };
    const std::vector<double> ca = crossings(a), cb = crossings(b);
    double sum = 0;
    size_t count = 0;
    // Crossings are paired by index, so the window should not open between a crossing of a and its
    // delayed copy in b. Pairs with a negative lag or one of 100 samples and more are left out of
    // the mean.
    for (size_t i = 0; i + 1 < ca.size() && i < cb.size(); ++i) {
        const double lag = cb[i] - ca[i];
        if (lag >= 0 && lag < 100) sum += lag, ++count;
    }
    // With no usable pair the result is -1, which no expected delay can match.
    return count == 0 ? -1.0 : sum / double(count);
}

TEST_F(Phaser, StagesWithCoefficientZeroAreUnitDelays) {
    set_value(rom_, kind, 35, 0.0);
    configure(0, centred);
    // Four stages and the mix's one-frame lag.
    const std::vector<float> out = left_of(impulse(frames));
    EXPECT_EQ(nonzero_frames(out), std::vector<size_t>{5});
    EXPECT_EQ(out[5], 0.25f);
}

TEST_F(Phaser, TheAllPassChainKeepsTheLevelAndDelaysLowFrequenciesByItsGroupDelay) {
    // Coefficient c = 0.5: each first-order all-pass (c + z^-1) / (1 + c z^-1) delays low frequencies by
    // (1 - c) / (1 + c) = 1/3 sample; four of them and the mix's lag give 7/3.
    set_value(rom_, kind, 35, -0.5);
    configure(0, centred);
    const std::vector<float> noise = white_noise(frames, 3);
    // An all-pass chain leaves the level alone, so the ratio is the wet gain of 0.5. The first 100
    // frames are skipped while the chain settles.
    EXPECT_NEAR(rms(left_of(noise), 100, frames) / rms(noise, 100, frames), 0.5, 0.01);
    // A new flow, so that the tail of the noise does not disturb the sine's crossings.
    configure(0, centred);
    const std::vector<float> sine = sine_signal(50.0, frames);
    EXPECT_NEAR(crossing_lag(sine, left_of(sine), 1000, frames), 7.0 / 3.0, 0.02);
}

TEST_F(Phaser, VariantsChooseStagesFeedbackAndPolarity) {
    {
        SCOPED_TRACE("variant 38: the right chain's output inverted into the right mix");
        const phaser_params p = configure(38, with_params(centred, {{4, 100}, {11, 6}, {12, 1}})).params();
        EXPECT_EQ(p.tap_left, (std::array<float, 5>{0, 0, 1, 0, 0}));
        EXPECT_EQ(p.tap_right, (std::array<float, 5>{1, 0, 0, 0, 0}));
        EXPECT_EQ(p.mix_p2, 0.0f);
        EXPECT_EQ(p.mix_r1, 1.0f);
        EXPECT_GT(p.wet_gain[0], 0.0f);
        EXPECT_EQ(p.wet_gain[1], -p.wet_gain[0]);
        // The setting counts from a centre of 64 in steps of 500: 100 gives 50000 - 32000 = 18000,
        // about 0.55, and 64 would give 0.
        EXPECT_EQ(p.in_l_p2, (100 * 500 - 32000) / 32768.0f);
    }
    {
        SCOPED_TRACE("variant 39: stage 2 to 6, none outside");
        // Stages 2 to 6 map to the five weights in order, so setting 6 lands on the last. Setting
        // 9 below selects none, and both weight arrays stay zero.
        EXPECT_EQ(configure(39, with_params(centred, {{11, 6}})).params().tap_right,
                  (std::array<float, 5>{0, 0, 0, 0, 1}));
        const phaser_params none = configure(39, with_params(centred, {{11, 9}})).params();
        EXPECT_EQ(none.tap_left, (std::array<float, 5>{}));
        EXPECT_EQ(none.tap_right, (std::array<float, 5>{}));
        EXPECT_EQ(none.in_l_p1, none.in_r_p2);
    }
}

TEST_F(Phaser, TheTempoTypeTakesItsRateFromTheNoteLength) {
    // The low byte is clear, so the rate code added to it can be read back directly: code 47 gives
    // 0x1A2F.
    rom_.set_type_lfo_word(type_directory::variation, kind, 0, 0, 0x1A00);
    struct tempo_case {
        float note;
        uint16_t code;
    };
    // r = 960 / (2 note) / 10: 0.5 gives floor(0.5 x 95.10893) = 47; 2 gives 64 + 2 x 23.777233 = 111; 48 and
    // more give 255.
    for (const tempo_case& c : {tempo_case{96.0f, 47}, tempo_case{24.0f, 111}, tempo_case{1.0f, 255}}) {
        SCOPED_TRACE(c.note);
        set_tempo_note(rom_, 20, c.note);
        configure(39, with_params(centred, {{1, 20}}), 6);
        EXPECT_EQ(harness_.words().lfo_word[0], 0x1A00 + c.code);
    }
}

}  // namespace
}  // namespace smu2000::native_fx::testing
