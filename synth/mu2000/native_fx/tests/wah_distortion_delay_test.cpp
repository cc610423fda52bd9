/*
 * Builds a synthetic ROM, converts wah_delay_params settings into flow parameters and checks both
 * the converted numbers and the rendered sound. Tests obtain their flow from configured, which
 * builds a new one per call, so no filter or delay state carries from one case to the next.
 * Parameters are numbered from 1, and the type constants come from one record shared by the eight
 * types.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "synth/mu2000/native_fx/tests/kit/flow_harness.hpp"
#include "synth/mu2000/native_fx/tests/kit/range_measures.hpp"
#include "synth/mu2000/native_fx/wah_distortion_delay_flow.hpp"

namespace smu2000::native_fx::testing {
namespace {

constexpr int32_t wah_delay_kind = 13;
using params_t = std::array<uint16_t, 16>;
using wah_distortion_delay = effect_flow_of<wah_distortion_delay_flow, wah_distortion_delay_params>;

// No delay, no feedback, tap level 1, drive 40, level 4 (1.0), centred tone, mix 64.
params_t wah_delay_params(std::initializer_list<std::pair<int, uint16_t>> set) {
    params_t p = {0, 64, 4, 40, 4, 64, 64, 64, 64, 64, 64, 64, 20, 60, 64, 64};
    for (const auto& [n, v] : set) p[size_t(n - 1)] = v;
    return p;
}

class WahDistortionDelay : public ::testing::Test {
protected:
    // Types 0 to 7 all name record 0, so a constant that value writes through type 0 also reaches
    // types 1, 2, 3 and 6 used below.
    WahDistortionDelay() {
        rom_.fill_standard_tables();
        for (int32_t type = 0; type < 8; ++type) {
            rom_.set_type_record_number(type_directory::variation, wah_delay_kind, type, 0);
            rom_.set_level(1, wah_delay_kind, type, 32);
        }
        value({0, 7}, 0.5);
        value({29}, 32767.0 / 32768);
        value({24}, 1.0 / 16);
        value({92, 94}, 0.25);  // the delay stage passes its input dry at unity
        // Entries 52 to 67 hold one value, so an index anywhere in that range reads the same
        // 32512.
        for (uint32_t i = 52; i <= 67; ++i) rom_.put_u16(1633572 + 2 * i, 0x7F00);
    }

    void value(std::initializer_list<int32_t> at, double v) {
        for (int32_t j : at) rom_.set_type_value(type_directory::variation, wah_delay_kind, 0, j, v);
    }

    // The variant is written into the context before the harness configures the flow, because
    // conversion chooses its path by it. The caller owns the result.
    std::unique_ptr<wah_distortion_delay> configured(int32_t variant, int32_t type_index, const params_t& params) {
        auto flow = std::make_unique<wah_distortion_delay>();
        effect_block_context context = harness_.effect_context(1, 0, wah_delay_kind, type_index, params);
        context.variant = variant;
        harness_.configure(*flow, context);
        return flow;
    }

    // rom_ must stay declared before harness_, whose initialiser uses it; members are built in
    // declaration order.
    synthetic_program_rom rom_;
    flow_harness harness_{rom_};
};

TEST_F(WahDistortionDelay, WahPathArrivesOneSampleLateAndTheDrivePathTwo) {
    const stereo_signal click{impulse(64, 10, 0.5f), impulse(64, 10, 0.5f)};
    // Mix 0 weights the wah alone, mix 128 the drive alone.
    for (const auto& [mix, first] : {std::pair{0, 11}, {128, 12}}) {
        SCOPED_TRACE(mix);
        auto flow = configured(49, 1, wah_delay_params({{10, uint16_t(mix)}}));
        const std::vector<size_t> heard = nonzero_frames(harness_.run(*flow, click, {1, 3, 32}).left);
        // An assertion that stops the test is needed here, as front() on an empty vector is
        // undefined.
        ASSERT_FALSE(heard.empty());
        EXPECT_EQ(heard.front(), size_t(first));
    }
}

TEST_F(WahDistortionDelay, DriveZeroLeavesTwiceTheWahAlone) {
    // Copied by value because the temporary flow is destroyed at the end of this statement.
    const wah_distortion_delay_params p = configured(49, 1, wah_delay_params({{4, 0}}))->state().params();
    EXPECT_EQ(p.output_mix, (std::array<float, 4>{2.0f, 0.0f, 2.0f, 0.0f}));
    const stereo_signal in{white_noise(2048, 1), white_noise(2048, 2)};
    auto a = configured(49, 1, wah_delay_params({{4, 0}}));
    // Parameters 5, 6 and 7 differ from those of the first flow; exact equality shows that none of
    // them reaches the left output while the drive is 0.
    auto b = configured(49, 1, wah_delay_params({{4, 0}, {5, 90}, {6, 10}, {7, 100}}));
    EXPECT_EQ(harness_.run(*a, in).left, harness_.run(*b, in).left);
}

TEST_F(WahDistortionDelay, LadderAndLevelConstants) {
    // Types 2 and 6 share the smaller last-stage gain: 22914 x 16 / 32768 = 11.19 against 14.34
    // for types 1 and 3.
    for (const auto& [type, normaliser] : {std::pair{1, 29373}, {2, 22914}, {6, 22914}, {3, 29373}}) {
        const wah_distortion_delay_params p = configured(49, type, wah_delay_params({{4, 127}}))->state().params();
        EXPECT_EQ(p.stage_gains[2], normaliser * 16.0f / 32768) << type;
        EXPECT_EQ(p.stage_gains[0], 32767 * 16.0f / 32768) << type;
    }
    // Level float 1: above drive 10 the divisor is 21.0327, 8192 / 21.0327 / 2 x sqrt 2 = 275.4; at drive 5 it is
    // the first-stage word squared over 495616, 1966^2 / 495616 = 7.799, giving 742.8.
    EXPECT_EQ(configured(49, 1, wah_delay_params({{4, 11}}))->state().params().drive_level, 275.0f / 32768);
    EXPECT_EQ(configured(49, 1, wah_delay_params({{4, 5}}))->state().params().drive_level, 742.0f / 32768);
    // Feedback 127 lies 63 steps above the centre of 64, and 63 x 500 = 31500. Level 8 yields the
    // word 16384, which at scale 4 is a tap gain of 2.
    const wah_distortion_delay_params p =
        configured(49, 1, wah_delay_params({{1, 100}, {2, 127}, {3, 8}}))->state().params();
    EXPECT_EQ(p.delay.feedback_delay, 440);
    EXPECT_EQ(p.delay.right_delay, 440);
    EXPECT_EQ(p.delay.feedback, 31500.0f / 32768);
    EXPECT_EQ(p.delay.tap_gain_left, 4.0f * 16384 / 32768);
}

// Casting a NaN or an out-of-range float to an integer is undefined in C++, so conversion has to
// give such levels a fixed result. The huge one ends as the 16-bit word -1 at scale 4.
TEST_F(WahDistortionDelay, NanAndHugeLevelFloatsGiveDefinedTapGains) {
    rom_.set_output_level(5, std::nanf(""));
    rom_.set_output_level(6, 3e38f);
    EXPECT_EQ(configured(49, 1, wah_delay_params({{3, 5}}))->state().params().delay.tap_gain_left, 0.0f);
    EXPECT_EQ(configured(49, 1, wah_delay_params({{3, 6}}))->state().params().delay.tap_gain_left, -4.0f / 32768);
}

TEST_F(WahDistortionDelay, OtherVariantsIgnoreEveryParameter) {
    rom_.set_type_word(type_directory::variation, wah_delay_kind, 0, 14, 30);
    value({60}, 0.25);
    const wah_distortion_delay_params a = configured(0, 1, wah_delay_params({}))->state().params();
    const wah_distortion_delay_params b =
        configured(0, 1, wah_delay_params({{1, 90}, {2, 1}, {4, 127}, {10, 0}, {13, 2}}))->state().params();
    // Comparing bytes covers the whole struct, so a parameter leaking into whichever field shows
    // up here.
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    EXPECT_EQ(a.delay.feedback_delay, 30);
    EXPECT_EQ(a.delay.feedback, 0.25f);
}

}  // namespace
}  // namespace smu2000::native_fx::testing
