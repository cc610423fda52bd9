/*
 * Checks the ring modulator flow against a synthetic ROM. The fixture writes one variation record
 * and a sine wave table, a flow is configured from them, and the tests look either at the audio it
 * renders or at the parameters and table uploads the configuration leaves behind. Variant 0 runs
 * the record as written, so the wave table is stored by hand; variant 62 goes through the
 * converter, which uploads the table itself. ROM changes are made before a flow is configured, so
 * that they take effect in it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "synth/mu2000/native_fx/ring_mod_flow.hpp"
#include "synth/mu2000/native_fx/tests/kit/flow_harness.hpp"
#include "synth/mu2000/native_fx/tests/kit/range_measures.hpp"

namespace smu2000::native_fx::testing {
namespace {

constexpr int32_t ring_mod_kind = 30;
constexpr int32_t variation_base = 16384;
using params_t = std::array<uint16_t, 16>;
using ring_mod = effect_flow_of<ring_mod_flow, ring_mod_params>;

// Parameters are numbered from 1, so {2, 127} lands in p[1]; a number outside 1 to 16 would index
// past the array.
params_t ring_params(std::initializer_list<std::pair<int, uint16_t>> set) {
    params_t p = {2, 64, 1, 0, 10, 0, 60, 64, 64, 128, 64, 64, 20, 64, 40, 64};
    for (const auto& [n, v] : set) p[size_t(n - 1)] = v;
    return p;
}

// One cycle of a sine over the 257 table entries, centred on entry 128.
int16_t one_cycle(int32_t i) {
    // Entries 0, 128 and 256 are 0, entry 64 is -16384 and entry 192 is 16384, a peak of 0.5 as a
    // fraction of 32768.
    return static_cast<int16_t>(std::lround(16384 * std::sin(2 * std::numbers::pi * (i - 128) / 256.0)));
}

class RingMod : public ::testing::Test {
protected:
    RingMod() {
        rom_.fill_standard_tables();
        rom_.set_type_record_number(type_directory::variation, ring_mod_kind, 1, 0);
        rom_.set_level(1, ring_mod_kind, 1, 32);
        for (int32_t i = 0; i < 257; ++i) rom_.put_s16(1672622 + 2 * uint32_t(i), one_cycle(i));
        // A record whose carrier path passes the input: unity gains, pass-through filters, fully wet.
        value({1, 4, 23}, 0.5);
        value({7, 28, 33, 70, 72}, 0.25);
        value({38}, 1.0 / 16);
        value({62}, 32767.0 / 32768);
        value({0}, 128.0 / 32768);
        value({9}, 0.05);
        word(1, variation_base + 128);
        word(14, 4096);
    }

    void value(std::initializer_list<int32_t> at, double v) {
        for (int32_t j : at) rom_.set_type_value(type_directory::variation, ring_mod_kind, 0, j, v);
    }
    void word(int32_t k, uint16_t w) { rom_.set_type_word(type_directory::variation, ring_mod_kind, 0, k, w); }

    // The record's own settings with the wave table placed in the shared memory as the engine would.
    std::unique_ptr<ring_mod> record_flow() {
        auto flow = std::make_unique<ring_mod>();
        harness_.configure(*flow, context(0, ring_params({})));
        effect_type_words& words = harness_.words();
        // The 16-bit sample goes in the upper half of the 32-bit upload word, so 16384 becomes
        // 1073741824.
        for (int32_t i = 0; i < 257; ++i) upload_entry(words, variation_base, i, int32_t{one_cycle(i)} << 16);
        harness_.store_uploads(words);
        return flow;
    }

    effect_block_context context(int32_t variant, const params_t& params) const {
        effect_block_context c = harness_.effect_context(1, 0, ring_mod_kind, 1, params);
        c.variant = variant;
        return c;
    }

    // Must stay declared before harness_, which is built from it.
    synthetic_program_rom rom_;
    flow_harness harness_{rom_};
};

// Renders the same constant input with a delay of 4096 and then of 0: the first output must be
// 4096 zeros followed by the second, sample for sample. With a constant input the output is the
// bare carrier, so its frequency and level can be measured directly.
TEST_F(RingMod, CarrierRunsAtTheStepTimesHalfTheSampleRateAndArrivesTheDelayLate) {
    const std::vector<float> dc(12000, 0.5f);
    auto delayed = record_flow();
    const std::vector<float> late = harness_.run(*delayed, {dc, dc}).left;
    word(14, 0);
    auto prompt = record_flow();
    const std::vector<float> now = harness_.run(*prompt, {dc, dc}).left;
    for (size_t n = 0; n < 4096; ++n) ASSERT_EQ(late[n], 0.0f) << n;
    for (size_t n = 0; n + 4096 < late.size(); ++n) ASSERT_EQ(late[n + 4096], now[n]) << n;
    // A step of 0.05 of the phase's full scale of 1 per sample; the phase runs from -1 to 1 for one cycle.
    EXPECT_NEAR(zero_crossing_frequency(now, 100, now.size()), 0.05 * 22050, 2.0);
    // The constant 0.5 times the table's peak of 0.5 is a sine of peak 0.25, whose RMS is about
    // 0.177.
    EXPECT_NEAR(rms(now, 100, now.size()), 0.25 / std::sqrt(2.0), 0.01);
}

TEST_F(RingMod, ConverterUploadsTheTableAndInterpolatesTheStep) {
    // Parameter 2 interpolates from entry 2 of one table at 0 to entry 2 of the other at 127. A
    // value of 64 gives 1000 + 128000 / 127, cut to 2007.
    rom_.put_s16(1621820 + 2 * 2, 1000);
    rom_.put_s16(1621852 + 2 * 2, 3000);
    // The value 65535 extrapolates to 1000 + 1032047 = 1033047, which wraps in 16 bits to -15529.
    for (const auto& [p2, step] :
         {std::pair{0, 1000}, {127, 3000}, {64, 2007}, {65535, int16_t(1000 + 2000 * 65535 / 127)}}) {
        SCOPED_TRACE(p2);
        auto flow = std::make_unique<ring_mod>();
        harness_.configure(*flow, context(62, ring_params({{2, uint16_t(p2)}})));
        EXPECT_EQ(flow->state().params().osc_step, step / 32768.0f);
    }
    auto flow = std::make_unique<ring_mod>();
    harness_.configure(*flow, context(62, ring_params({})));
    const ring_mod_params& p = flow->state().params();
    EXPECT_EQ(p.osc_table_centre, variation_base + 128);
    EXPECT_EQ(p.osc_delay, 4096);
    const effect_type_words& words = harness_.words();
    EXPECT_EQ(words.upload_overflow, 0);
    for (int32_t i = 0; i < 257; ++i) ASSERT_EQ(words.upload_value[size_t(i)], int32_t{one_cycle(i)} << 16) << i;
    // The table fills entries 0 to 256, so the first one after it must stay unused.
    EXPECT_EQ(words.upload_used[257], 0);
}

TEST_F(RingMod, NonFiniteSmoothingCoefficientsBecomeZero) {
    // A negative and a NaN table entry must both end in an all-zero stage, because a NaN
    // coefficient would stay in the filter's feedback for good.
    for (float k : {-1.0f, std::nanf("")}) {
        SCOPED_TRACE(k);
        rom_.set_eq_frequency(6, k);
        auto flow = std::make_unique<ring_mod>();
        harness_.configure(*flow, context(62, ring_params({})));
        const first_order_stage& s = flow->state().params().lfo_smooth;
        EXPECT_EQ(s.b0, 0.0f);
        EXPECT_EQ(s.b1, 0.0f);
        EXPECT_EQ(s.a1, 0.0f);
    }
}

}  // namespace
}  // namespace smu2000::native_fx::testing
