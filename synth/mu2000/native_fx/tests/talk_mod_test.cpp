/*
 * Checks how the talk_mod effect turns ROM tables and sixteen user parameters into filter, drive
 * and level values, and how late its signal paths arrive. The fixture writes a synthetic ROM
 * first. Each test may then change record values, and configured() builds a flow from whatever the
 * ROM holds at that moment. Tests read the converted parameters back or run an impulse through the
 * flow.
 */
#include <gtest/gtest.h>

#include "synth/mu2000/native_fx/talk_mod_flow.hpp"
#include "synth/mu2000/native_fx/tests/kit/flow_harness.hpp"
#include "synth/mu2000/native_fx/tests/kit/range_measures.hpp"

namespace smu2000::native_fx::testing {
namespace {

constexpr int32_t talk_kind = 10;
constexpr uint32_t vowel_rows = 1638468;
using params_t = std::array<uint16_t, 16>;
using talk_mod = effect_flow_of<talk_mod_flow, talk_mod_params>;

// Parameters are numbered from 1 here, so {4, 127} writes p[3]; a number of 0 would index outside
// the array.
params_t talk_params(std::initializer_list<std::pair<int, uint16_t>> set) {
    params_t p = {3, 64, 127, 127, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64};
    for (const auto& [n, v] : set) p[size_t(n - 1)] = v;
    return p;
}

class TalkMod : public ::testing::Test {
protected:
    TalkMod() {
        rom_.fill_standard_tables();
        // Type 1 is pointed at record 0, the record value() writes and the type configured() asks
        // for. All three must agree or the values set here never reach the flow.
        rom_.set_type_record_number(type_directory::variation, talk_kind, 1, 0);
        rom_.set_level(1, talk_kind, 1, 32);
        // Every formant filter passes its input at unity while its frequency coefficient is 0.
        value({52, 72, 55, 75}, 32767.0 / 32768);
        value({56, 76, 58, 78, 60, 80, 65, 85}, 0.99);
        value({0, 1}, 0.25);
        value({45}, 1.0 / 16);  // the shaper passes the driven signal
        for (uint32_t v = 0; v < 8; ++v) {
            for (uint32_t i = 0; i < 4; ++i) {
                rom_.put_float(vowel_rows + 48 * v + 12 * i, 0.01f * float(v + 1) * float(i + 1));
                rom_.put_float(vowel_rows + 48 * v + 12 * i + 4, 0.5f);
                rom_.put_float(vowel_rows + 48 * v + 12 * i + 8, -0.25f);
            }
        }
    }

    void value(std::initializer_list<int32_t> at, double v) {
        for (int32_t j : at) rom_.set_type_value(type_directory::variation, talk_kind, 0, j, v);
    }

    // The variant is set after the context is made and before configure(), which picks the
    // conversion by it. ROM changes made later need a new call.
    std::unique_ptr<talk_mod> configured(const params_t& params, int32_t variant = 46) {
        auto flow = std::make_unique<talk_mod>();
        effect_block_context context = harness_.effect_context(1, 0, talk_kind, 1, params);
        context.variant = variant;
        harness_.configure(*flow, context);
        return flow;
    }

    synthetic_program_rom rom_;
    flow_harness harness_{rom_};
};

TEST_F(TalkMod, VowelRowsFollowEachOtherAtFortyEightBytes) {
    for (uint16_t v : {0, 3, 7}) {
        SCOPED_TRACE(v);
        // Copied by value because the flow is a temporary that is destroyed at the end of this
        // statement.
        const talk_mod_params p = configured(talk_params({{1, v}}))->state().params();
        for (size_t i = 0; i < 4; ++i) {
            const float a = 0.01f * float(v + 1) * float(i + 1);
            // Conversion truncates toward zero after scaling by 32767: 0.5 becomes 16383.5, then
            // 16383, and -0.25 becomes -8191.75, then -8191.
            EXPECT_EQ(p.formant_freq[i], static_cast<int16_t>(a * 32767.0f) / 32768.0f) << i;
            EXPECT_EQ(p.formant_band_weight[i], 16383.0f / 32768);
            EXPECT_EQ(p.formant_damping[i], -8191.0f / 32768);
        }
    }
    // A row past the end of the image reads as zeros.
    const talk_mod_params beyond = configured(talk_params({{1, 65535}}))->state().params();
    // Row 65535 starts at 1638468 + 48 x 65535 = 4784148, past the 4194304 bytes of a 4 MiB image.
    EXPECT_EQ(beyond.formant_freq, (std::array<float, 4>{}));
    EXPECT_EQ(beyond.formant_damping, (std::array<float, 4>{}));
}

TEST_F(TalkMod, DryInputsArriveOneSampleLateAndTheDrivenPathTwo) {
    const std::vector<float> silence(64, 0.0f);
    const stereo_signal click{impulse(64, 10, 0.25f), impulse(64, 10, 0.25f)};
    value({38, 39}, 0.25);  // dry inputs only
    auto dry = configured(talk_params({}));
    EXPECT_EQ(nonzero_frames(harness_.run(*dry, click, {1, 5}).left).front(), 11u);
    // The dry gains must go back to 0, or the dry click at frame 11 would hide the driven one at
    // 12.
    value({38, 39}, 0.0);
    value({37}, 0.25);  // driven path only
    auto driven = configured(talk_params({}));
    EXPECT_EQ(nonzero_frames(harness_.run(*driven, click, {1, 5}).left).front(), 12u);
}

TEST_F(TalkMod, DriveAndLevelParametersScaleByHalfTheirRange) {
    struct row {
        // For 64, 64 x 16384 / 127 is cut to 8256. The record level of 32 halves that to 4128 for
        // the output level, and the factor 4 instead of 2 makes up for it.
        uint16_t p;
        float drive_gain, level;
    };
    // 65535 x 16384 / 127 = 8454531, whose low 16 bits are 387.
    for (const row& r : {row{127, 1.0f, 1.0f}, row{64, 2.0f * 8256 / 32768, 4.0f * 4128 / 32768}, row{0, 0, 0},
                         row{65535, 2.0f * 387 / 32768, 4.0f * 193 / 32768}}) {
        SCOPED_TRACE(r.p);
        const talk_mod_params p = configured(talk_params({{3, r.p}, {4, r.p}}))->state().params();
        EXPECT_EQ(p.drive_gain, r.drive_gain);
        EXPECT_EQ(p.level_left, r.level);
        EXPECT_EQ(p.level_right, r.level);
    }
}

TEST_F(TalkMod, OtherVariantsKeepTheRecordsFormants) {
    value({57}, 0.125);
    // Variant 46 would take row 3 of the vowel table, giving about 0.04, and a level of 1.0 from
    // parameter 4.
    const talk_mod_params p = configured(talk_params({}), 45)->state().params();
    EXPECT_EQ(p.formant_freq[0], 0.125f);
    EXPECT_EQ(p.level_left, 0.0f);
}

}  // namespace
}  // namespace smu2000::native_fx::testing
