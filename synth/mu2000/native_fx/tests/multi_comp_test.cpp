#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "synth/mu2000/native_fx/flow_registry.hpp"
#include "synth/mu2000/native_fx/number_model.hpp"
#include "synth/mu2000/native_fx/tests/kit/dynamics_fixture.hpp"
#include "synth/mu2000/native_fx/tests/kit/flow_harness.hpp"
#include "synth/mu2000/native_fx/tests/kit/range_measures.hpp"

namespace smu2000::native_fx::testing {
namespace {

using params_t = std::array<uint16_t, 16>;

constexpr uint16_t silent_band = 90;  // a band level whose table word is 0
constexpr int32_t variation_base = 16384;

// Preset 0, ratio setting 64 (slope 511), every band at level 2.
params_t comp_params(std::initializer_list<std::pair<int, uint16_t>> set) {
    params_t p = {0, 64, 100, 100, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (const auto& [n, v] : set) p[size_t(n - 1)] = v;
    return p;
}

class MultiBandCompressor : public ::testing::Test {
protected:
    MultiBandCompressor() {
        prepare_multi_comp_rom(rom_, [](int32_t) { return 0.5; });
        rom_.put_s16(comp_band_level_table + 2 * silent_band, 0);
    }

    void value(int32_t j, double v) { rom_.set_type_value(type_directory::variation, multi_comp_kind, 0, j, v); }
    void word(int32_t k, uint16_t w) { rom_.set_type_word(type_directory::variation, multi_comp_kind, 0, k, w); }

    void configure(effect_flow& f, int32_t variant, const params_t& params = comp_params({})) {
        harness_.configure(f, variation_context(harness_, multi_comp_kind, variant, params));
    }
    std::unique_ptr<effect_flow> flow(int32_t variant, const params_t& params = comp_params({})) {
        auto f = create_effect_flow(multi_comp_kind);
        f->reset();
        configure(*f, variant, params);
        return f;
    }

    // The record's own values, which another variant runs with over the tables an earlier configure of the
    // compressor left in the shared memory: an input filter that passes the input unchanged, the same splits, band
    // levels and shaper as the parameters give, and unity output gain.
    std::unique_ptr<effect_flow> record_flow() {
        value(4, 0.5);  // b0 left, x 2
        value(8, 0.5);  // b0 right
        value(72, 0.05), value(78, 0.05), value(83, 0.3), value(86, 0.3);
        for (int32_t j : {29, 11, 30, 18, 31, 34}) value(j, 0.125);     // detector weights 2
        for (int32_t j = 90; j < 96; ++j) value(j, 0.125);              // band levels 2
        for (int32_t j : {48, 62, 69}) value(j, 511.0 / 32768);         // gain-curve slope
        for (int32_t k : {18, 22, 24}) word(k, variation_base + 2048);  // gain-curve index at zero envelope
        for (int32_t k : {1, 4}) word(k, variation_base + 6144);        // shaper centre
        for (int32_t j : {45, 57, 65}) value(j, 0.02);                  // attack
        value(20, 0.25), value(28, 0.25);                               // output gain, x 4
        auto f = flow(multi_comp_variant);                              // uploads the tables
        configure(*f, 0);
        return f;
    }

    synthetic_program_rom rom_;
    flow_harness harness_{rom_};
};

TEST_F(MultiBandCompressor, FlatCurveAndLinearShaperGiveTheInputOneSampleLate) {
    // The bands add back to the filtered input, here the input itself; the shaper reproduces its index within
    // the 24-bit steps and the float precision of an index near 22528.
    auto f = record_flow();
    const stereo_signal in{white_noise(4000, 1, 0.45f), sine_signal(700, 4000, 0.45f)};
    const stereo_signal out = harness_.run(*f, in);
    EXPECT_EQ(out.left[0], 0.0f);
    for (size_t n = 1; n < 4000; ++n) {
        ASSERT_NEAR(out.left[n], in.left[n - 1], 3e-6) << n;
        ASSERT_NEAR(out.right[n], in.right[n - 1], 3e-6) << n;
    }
}

TEST_F(MultiBandCompressor, LowAndMidBandsReachTheSumOneSampleAfterTheHighBand) {
    struct band_case {
        const char* name;
        uint16_t low, mid, high;
        size_t first_output;
    };
    const band_case cases[] = {
        {"high alone", silent_band, silent_band, 100, 1},
        {"low alone", 100, silent_band, silent_band, 2},
        {"mid alone", silent_band, 100, silent_band, 2},
        {"all bands", 100, 100, 100, 1},
    };
    const std::vector<float> in = impulse(16, 0, 0.5f);
    for (const band_case& c : cases) {
        SCOPED_TRACE(c.name);
        const params_t params = comp_params({{3, c.low}, {4, c.mid}, {5, c.high}});
        const stereo_signal out = harness_.run(*flow(multi_comp_variant, params), {in, in});
        const std::vector<size_t> heard = nonzero_frames(out.left);
        ASSERT_FALSE(heard.empty());
        EXPECT_EQ(heard.front(), c.first_output);
    }
}

TEST_F(MultiBandCompressor, ShaperStartsACallWithThePreviousCallsLastSample) {
    auto f = record_flow();
    std::vector<float> in(33, 0.0f);
    in[31] = 0.25f;
    const stereo_signal out = harness_.run(*f, {in, in}, {32, 1});
    for (size_t n = 0; n < 32; ++n) ASSERT_EQ(out.left[n], 0.0f) << n;
    EXPECT_NEAR(out.left[32], 0.25f, 3e-6);
}

TEST_F(MultiBandCompressor, ALevelDifferenceOfExactlyZeroIsAnAttackSample) {
    // Silence with a zero envelope differs from it by exactly 0. Counted as attack samples, those step the release
    // rate by the record's offset, so between the peaks of a later loud tone the envelope falls faster and the tone
    // is compressed less than without the silent lead-in.
    prepare_multi_comp_rom(rom_, [](int32_t i) { return std::clamp(0.5 - (i - 2048) / 1024.0, 0.05, 0.5); });
    const std::vector<float> loud = sine_signal(500, 600, 0.5f);
    const auto loud_level = [&](size_t lead_in) {
        std::vector<float> in(lead_in, 0.0f);
        in.insert(in.end(), loud.begin(), loud.end());
        const std::vector<float> out = harness_.run(*flow(multi_comp_variant), {in, in}).left;
        return rms(out, lead_in + 200, lead_in + 600);
    };
    EXPECT_GT(loud_level(3000), 1.05 * loud_level(0));

    for (int32_t j : {40, 52, 59}) value(j, 0.0);  // attacks no longer move the rate
    EXPECT_EQ(loud_level(3000), loud_level(0));
}

TEST_F(MultiBandCompressor, NonFiniteRomFloatsConvertToZeroGainsOrSaturate) {
    const stereo_signal in{white_noise(500, 1, 0.4f), white_noise(500, 2, 0.4f)};
    // A NaN output gain converts to 0: silence.
    rom_.put_float(1616408, std::numeric_limits<float>::quiet_NaN());
    const stereo_signal silent = harness_.run(*flow(multi_comp_variant), in);
    EXPECT_TRUE(nonzero_frames(silent.left).empty());
    // Infinite crossover frequencies saturate instead of converting undefinedly, and the output stays in range.
    rom_.put_float(1616408, 0.5f);
    rom_.put_float(1615780, std::numeric_limits<float>::infinity());
    rom_.put_float(1615784, -std::numeric_limits<float>::infinity());
    const stereo_signal out = harness_.run(*flow(multi_comp_variant), in);
    for (size_t n = 0; n < out.left.size(); ++n) ASSERT_TRUE(out.left[n] >= -1.0f && out.left[n] < 1.0f) << n;
    EXPECT_GT(rms(out.left, 0, 500), 0.0);
}

}  // namespace
}  // namespace smu2000::native_fx::testing
