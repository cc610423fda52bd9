/*
 * Checks the low-resolution effect through the staircase curve it uploads, the settings it derives
 * and the timing of its output. The fixture writes curve tables with easily computed words into a
 * synthetic program ROM, and configured() converts a parameter set for variant 58 or 59.
 * Configuring also leaves the curve in the harness's words, which entry() reads, so a curve test
 * configures first and may drop the returned flow. The last tests send clicks through the direct
 * path and the comb and compare when they arrive.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "synth/mu2000/native_fx/low_reso_flow.hpp"
#include "synth/mu2000/native_fx/tests/kit/flow_harness.hpp"
#include "synth/mu2000/native_fx/tests/kit/range_measures.hpp"

namespace smu2000::native_fx::testing {
namespace {

constexpr int32_t low_reso_kind = 27;
using params_t = std::array<uint16_t, 16>;
using low_reso = effect_flow_of<low_reso_flow, low_reso_params>;

// Fine words near the centre and coarse words that, plus 16384, give 8i - 32768 and 256j - 32768.
int16_t fine_word(int32_t i) {
    // The centre i = 4096 gives -16384, which becomes 0 once 16384 is added.
    return static_cast<int16_t>(static_cast<uint16_t>(8 * i - 32768 - 16384));
}
int16_t coarse_word(int32_t j) {
    // The cast through uint16_t wraps on purpose. For j = 0 the sum -49152 becomes 16384, and
    // adding 16384 in 16 bits wraps to -32768, the bottom of the curve.
    return static_cast<int16_t>(static_cast<uint16_t>(256 * j - 32768 - 16384));
}

params_t low_reso_params_with(std::initializer_list<std::pair<int, uint16_t>> set) {
    params_t p = {0, 9, 64, 0, 0, 0, 30, 64, 7, 128, 10, 64, 64, 64, 64, 64};
    for (const auto& [n, v] : set) p[size_t(n - 1)] = v;
    return p;
}

class LowReso : public ::testing::Test {
protected:
    LowReso() {
        rom_.fill_standard_tables();
        rom_.set_type_record_number(type_directory::variation, low_reso_kind, 1, 0);
        rom_.set_level(1, low_reso_kind, 1, 32);
        // The fine tables lie inside the coarse ones, as in the program ROM: coarse first, fine over them.
        for (int32_t j = 0; j < 256; ++j) rom_.put_s16(1673218 + 2 * uint32_t(j), coarse_word(j));
        // These 33 words fall on coarse entries 222 to 254 and replace them. Swapping the two
        // loops would destroy the fine values around the centre.
        for (int32_t i = 4080; i <= 4112; ++i) rom_.put_s16(1665502 + 2 * uint32_t(i), fine_word(i));
        for (uint32_t k = 0; k < 64; ++k) rom_.put_u8(1673136 + k, static_cast<uint8_t>(k));
        for (uint32_t d = 0; d <= 16; ++d) rom_.put_u8(1673200 + d, static_cast<uint8_t>(4 * d));
        for (int32_t j : {79, 81, 55, 58, 91, 93}) value(j, 0.5);
        for (int32_t j : {46, 63, 45, 62}) value(j, 4096.0 / 32768);
        for (int32_t j : {35, 38}) value(j, 32767.0 / 32768);  // a steady amplitude factor for variant 59
    }

    void value(int32_t j, double v) { rom_.set_type_value(type_directory::variation, low_reso_kind, 0, j, v); }

    std::unique_ptr<low_reso> configured(int32_t variant, const params_t& params) {
        auto flow = std::make_unique<low_reso>();
        effect_block_context c = harness_.effect_context(1, 0, low_reso_kind, 1, params);
        c.variant = variant;
        harness_.configure(*flow, c);
        return flow;
    }

    // The curve word is the upper half of the uploaded value, and the shift keeps its sign. The
    // result belongs to the latest configured() call.
    int32_t entry(size_t i) { return harness_.words().upload_value[i] >> 16; }

    synthetic_program_rom rom_;
    flow_harness harness_{rom_};
};

TEST_F(LowReso, CurveStaircaseStepsEvery32TimesTwoToTheParameterFour) {
    const auto fine = [](int32_t i) { return 8 * i - 32768; };
    // Index i >> 5 reaches 222 at i = 7104, where the fine words overlay the coarse table, so from
    // there the expected value is 32767 rather than a table word.
    const auto coarse = [](int32_t i) { return i > 7103 ? 32767 : 256 * (i >> 5) - 32768; };
    struct row {
        uint16_t p4;
        int32_t hold;  // 0: only entry 0 steps
    };
    // The hold length is 32 shifted left by parameter 4: 2 gives 128 and 7 gives 4096. At 8 it
    // would be 8192, the whole curve, so only entry 0 steps. 64 behaves like 0 and 72 like 8.
    for (const row& r :
         {row{0, 32}, row{2, 128}, row{7, 4096}, row{8, 0}, row{26, 0}, row{40, 0}, row{64, 32}, row{72, 0}}) {
        SCOPED_TRACE(r.p4);
        configured(59, low_reso_params_with({{4, r.p4}}));
        int32_t held = 0;
        for (int32_t i = 0; i < 8192; ++i) {
            if (std::abs(i - 4096) <= 16) {
                // The 33 entries around the centre follow the fine words whatever the hold length.
                // The last one, 128 at entry 4112, is then held until the next step: up to entry
                // 4127 for a hold of 32, to the end for 4096.
                held = fine(i);
            } else if (r.hold == 0 ? i == 0 : i % r.hold == 0) {
                held = coarse(i);
            }
            ASSERT_EQ(entry(size_t(i)), held) << i;
        }
    }
}

TEST_F(LowReso, FixedStaircaseHoldsBetweenMultiplesOf32AndFollowsTheLineBeyond1023) {
    configured(58, low_reso_params_with({}));
    // Near the centre the value comes from the byte table of 4 d, so distance 5 gives 20, with the
    // sign of the side.
    EXPECT_EQ(entry(4096 + 5), 20);
    EXPECT_EQ(entry(4096 - 5), -20);
    // Distance 512 is step 16, two bytes each. The byte table holds its own index, so bytes 32 and
    // 33 read as one word, high byte first, give 32 * 256 + 33 = 8225.
    EXPECT_EQ(entry(4096 + 512), 32 * 256 + 33);  // the coarse word at byte 32
    EXPECT_EQ(entry(4096 + 513), 32 * 256 + 33);
    EXPECT_EQ(entry(4096 - 512), -(32 * 256 + 33));
    EXPECT_EQ(entry(4096 + 1024), 8 * (4096 + 1024) - 32768);
    // Distance 1055 is the last before the next multiple of 32, so it still holds the value of
    // 1024.
    EXPECT_EQ(entry(4096 + 1055), 8 * (4096 + 1024) - 32768);
    EXPECT_EQ(entry(0), -32768);
}

TEST_F(LowReso, DelaysAndRightChannelPolarityFollowTheParameters) {
    // With parameter 2 = 0 variant 59 keeps a delay of at least one sample, while variant 58 goes
    // down to 0.
    EXPECT_EQ(configured(59, low_reso_params_with({{2, 0}}))->state().params().comb_delay, (std::array{1, 1}));
    EXPECT_EQ(configured(58, low_reso_params_with({{2, 0}}))->state().params().comb_delay, (std::array{0, 0}));
    EXPECT_EQ(configured(58, low_reso_params_with({{2, 100}}))->state().params().comb_delay, (std::array{440, 440}));
    for (const auto& [p6, dry_sign, wet_sign] : {std::tuple{0, 1.0f, 1.0f}, {1, 1.0f, -1.0f}, {2, -1.0f, -1.0f}}) {
        SCOPED_TRACE(p6);
        // Parameter 10 = 64 mixes in some dry signal. With a dry level of 0 the sign comparison
        // would hold for either polarity, which the check for a level above 0 rules out.
        const low_reso_params p = configured(59, low_reso_params_with({{6, uint16_t(p6)}, {10, 64}}))->state().params();
        EXPECT_EQ(p.dry_level[1], dry_sign * p.dry_level[0]);
        EXPECT_EQ(p.wet_level[1], wet_sign * p.wet_level[0]);
        EXPECT_GT(p.dry_level[0], 0.0f);
    }
    // Parameter 3 = 64 is the centre at which the feedback vanishes; the plain delay test below
    // relies on it.
    EXPECT_EQ(configured(59, low_reso_params_with({{3, 64}}))->state().params().comb_feedback[0], 0.0f);
}

// The first frame that sounds, or the length when none does.
size_t first_sound(const std::vector<float>& out) {
    const std::vector<size_t> frames = nonzero_frames(out);
    // Returning the length makes a silent output fail the comparisons with frame 2 or 3.
    return frames.empty() ? out.size() : frames.front();
}

TEST_F(LowReso, ShapedSignalReachesTheOutputTwoFramesLateAndTheCombOneMore) {
    const std::vector<float> click = impulse(64, 0, 0.05f);
    // Parameter 5 = 0: only the delayed shaped signal; variant 58 mixes only the comb.
    auto direct = configured(59, low_reso_params_with({{5, 0}}));
    EXPECT_EQ(first_sound(harness_.run(*direct, {click, click}, {1}).left), 2u);
    auto shortest_comb = configured(58, low_reso_params_with({{1, 64}, {2, 0}}));
    EXPECT_EQ(first_sound(harness_.run(*shortest_comb, {click, click}, {1}).left), 3u);
}

TEST_F(LowReso, NoFeedbackMakesTheCombAPlainDelay) {
    const std::vector<float> click = impulse(300, 0, 0.25f);
    // Parameter 5 = 0 passes only the direct shaped signal and 128 only the comb. Parameter 2
    // stays at 9, and with the comb's extra frame the copy lags by 10.
    auto direct = configured(59, low_reso_params_with({{5, 0}, {3, 64}}));
    const std::vector<float> near = harness_.run(*direct, {click, click}).left;
    auto comb = configured(59, low_reso_params_with({{5, 128}, {3, 64}}));
    const std::vector<float> far = harness_.run(*comb, {click, click}).left;
    // Without this check two silent outputs would match and the test would pass.
    EXPECT_GT(rms(near, 0, 40), 1e-3);
    for (size_t n = 0; n < 10; ++n) EXPECT_EQ(far[n], 0.0f) << n;
    // The comb memory keeps 12 significant bits.
    for (size_t n = 0; n + 10 < 300; ++n) ASSERT_NEAR(far[n + 10], near[n], std::abs(near[n]) / 1024 + 1e-6) << n;
}

}  // namespace
}  // namespace smu2000::native_fx::testing
