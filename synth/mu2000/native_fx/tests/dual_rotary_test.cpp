/*
 * Checks the dual rotary effect by filling a synthetic program ROM, configuring a flow from it,
 * and then either running signals through the flow or reading what the configuration produced. The
 * fixture prepares the record and holds all six LFO waves at zero, so nothing moves unless a test
 * asks for it. A test first changes the ROM values, waves or parameters it is about and then calls
 * configure, which replaces the flow with a new one. Signal tests look at echo positions and
 * pitch, while the others compare converted depths, mix weights and LFO words.
 */
#include <gtest/gtest.h>

#include "synth/mu2000/native_fx/dual_rotary_flow.hpp"
#include "synth/mu2000/native_fx/flow_registry.hpp"
#include "synth/mu2000/native_fx/tests/kit/flow_harness.hpp"
#include "synth/mu2000/native_fx/tests/kit/range_measures.hpp"
#include "synth/mu2000/native_fx/tests/kit/variation_records.hpp"

namespace smu2000::native_fx::testing {
namespace {

using dual_rotary_effect = effect_flow_of<dual_rotary_flow, dual_rotary_params>;
constexpr int32_t kind = dual_rotary_kind;
constexpr size_t frames = 4096;
// Parameters count from 1 in with_params. The first four are the rate codes that the last test
// tells apart, and parameter 16 is 0, so its switch is off unless a test sets it.
constexpr params_t centred = {30, 50, 40, 60, 64, 64, 20, 20, 64, 64, 30, 64, 40, 64, 20, 0};

class DualRotary : public ::testing::Test {
protected:
    DualRotary() {
        for (int32_t type : {0, 1}) prepare_variation_type(rom_, kind, type);
        write_dual_rotary_record(rom_);
        for (size_t i = 0; i < 6; ++i) harness_.set_wave(i, constant_wave(0.0, frames));
    }

    // The returned reference points into flow_ and dies with the next configure, so callers copy
    // params() out of it.
    const dual_rotary_flow& configure(int32_t variant, const params_t& params) {
        flow_ = create_effect_flow(kind);
        flow_->reset();
        harness_.configure(*flow_, variation_context(harness_, kind, 1, variant, params));
        return static_cast<const dual_rotary_effect&>(*flow_).state();
    }

    // Only tap i sounds, on both sides, without amplitude modulation.
    void solo_tap(size_t tap) {
        // -1 marks a side on which the tap has no weight: taps 2 and 6 sound only on the left, 3
        // and 7 only on the right.
        static constexpr std::array<int32_t, 8> left = {7, 8, 9, -1, 10, 11, 12, -1};
        static constexpr std::array<int32_t, 8> right = {19, 20, -1, 21, 22, 23, -1, 24};
        for (size_t i = 0; i < 8; ++i) {
            if (i == tap) continue;
            if (left[i] >= 0) set_value(rom_, kind, left[i], 0.0);
            if (right[i] >= 0) set_value(rom_, kind, right[i], 0.0);
        }
        for (int32_t j : {3, 25, 82, 83, 84, 85, 86, 87}) set_value(rom_, kind, j, 0.0);
    }

    // Declared before the harness, which is constructed from it.
    synthetic_program_rom rom_;
    flow_harness harness_{rom_};
    std::unique_ptr<effect_flow> flow_;
};

TEST_F(DualRotary, TapsWithoutDepthAreFixedDelaysHeardOneFrameLate) {
    struct tap_case {
        size_t tap;
        uint16_t read_offset;  // behind the tap memory's write word
        size_t echo;           // where the impulse comes out
    };
    // A delay of 0 or 1 reads the sample written one frame earlier; the output adds a frame.
    for (const tap_case& c :
         {tap_case{0, 200, 201}, tap_case{2, 0, 2}, tap_case{3, 1, 2}, tap_case{5, 120, 121}, tap_case{7, 1, 2}}) {
        SCOPED_TRACE(c.tap);
        synthetic_program_rom& rom = rom_;
        // solo_tap has zeroed the weights of the other taps, including the one this case needs, so
        // each case starts from a fresh record.
        rom = synthetic_program_rom();
        prepare_variation_type(rom, kind, 1);
        write_dual_rotary_record(rom);
        solo_tap(c.tap);
        const std::array<int32_t, 8> word = {2, 4, 6, 8, 11, 13, 22, 24};
        const std::array<int32_t, 8> depth = {2, 4, 15, 16, 30, 36, 60, 61};
        // The read word is the memory's write word plus the offset: 0x0100 + 200 = 0x01C8 for tap
        // 0, and 0x1000 + 120 = 0x1078 for tap 5.
        set_word(rom, kind, word[c.tap], uint16_t((c.tap < 4 ? 0x0100 : 0x1000) + c.read_offset));
        set_value(rom, kind, depth[c.tap], 0.0);
        configure(0, centred);
        for (const std::vector<int32_t>& calls : {std::vector<int32_t>{32}, std::vector<int32_t>{1}}) {
            flow_->reset();
            const stereo_signal out = harness_.run(*flow_, {impulse(frames), impulse(frames)}, calls);
            const std::vector<size_t> at = nonzero_frames(c.tap == 3 || c.tap == 7 ? out.right : out.left);
            EXPECT_EQ(at, std::vector<size_t>{c.echo}) << "calls of " << calls[0];
        }
    }
}

TEST_F(DualRotary, ARampOnAHighTapsWaveformLowersItsPitchByTheDopplerFactor) {
    // Tap 4 follows wave 0 with row weight 0.5 and depth 10 samples: a ramp over 1000 frames adds
    // 0.5 x 10 / 1000 = 0.005 sample of delay per frame, so 1000 Hz comes out at 995 Hz.
    solo_tap(4);
    harness_.set_wave(0, ramp_wave(1000, frames));
    configure(0, centred);
    const std::vector<float> sine = sine_signal(1000.0, frames);
    const stereo_signal out = harness_.run(*flow_, {sine, sine});
    // Each window lies inside a single ramp, clear of the jumps at multiples of 1000 frames, where
    // the delay snaps back and would upset the zero crossings.
    EXPECT_NEAR(zero_crossing_frequency(out.left, 1210, 1990), 995.0, 0.5);
    EXPECT_NEAR(zero_crossing_frequency(out.left, 2210, 2990), 995.0, 0.5);
}

TEST_F(DualRotary, DepthParametersConvertAsEachVariantSays) {
    {
        SCOPED_TRACE("variant 43: parameter 7 at 43 silences the low taps' troughs");
        const dual_rotary_params p = configure(43, with_params(centred, {{7, 43}, {8, 40}})).params();
        for (size_t i = 0; i < 4; ++i) EXPECT_EQ(p.tap_am_depth[i], -1.0f) << i;
        EXPECT_EQ(p.tap_am_depth[4], -16513.0f / 32768.0f);
        EXPECT_EQ(p.tap_depth[0], float((43 * 4096) / 127));
        EXPECT_EQ(p.tap_depth[7], float((40 * 4096) / 127));
        // 32509 is 126 x 32768 / 127 rounded down, just short of full depth, so 43 is the first
        // setting that reaches -1.
        EXPECT_EQ(configure(43, with_params(centred, {{7, 42}})).params().tap_am_depth[0], -32509.0f / 32768.0f);
    }
    {
        SCOPED_TRACE("variant 42 with parameter 16 set and parameter 7 at 17");
        const dual_rotary_params p = configure(42, with_params(centred, {{7, 17}, {16, 1}})).params();
        EXPECT_EQ(p.tap_am_depth[0], -1.0f);
        EXPECT_EQ(p.tap_am_depth[1], -1.0f);
        EXPECT_EQ(p.tap_am_depth[2], float(-((82 * 32768) / 127)) / 32768.0f);
        EXPECT_EQ(p.tap_am_depth[3], p.tap_am_depth[2]);
    }
    {
        SCOPED_TRACE("variant 42 without parameter 16, high band from parameter 8 = 30");
        const dual_rotary_params p = configure(42, with_params(centred, {{7, 10}, {8, 30}})).params();
        // The integer divisions must stay in this order: 57 x 10 / 8 is cut to 71, and 71 x 32768
        // / 127 to 18319. Keeping 71.25 would give 18383.
        EXPECT_EQ(p.tap_am_depth[0], float(-(((57 * 10) / 8 * 32768) / 127)) / 32768.0f);
        EXPECT_EQ(p.tap_am_depth[4], float(-((70 * 32768) / 127)) / 32768.0f);
        EXPECT_EQ(p.tap_am_depth[6], float(-((((15 * 70) / 19) * 32768) / 127)) / 32768.0f);
        EXPECT_EQ(p.tap_depth[0], float((10 * 5120) / 127));
        EXPECT_EQ(p.tap_depth[4], float((30 * 14336) / 3 / 127));
    }
}

TEST_F(DualRotary, TheBandBalanceSwapsBetweenItsEnds) {
    // The standard curve: T(0) = 0 and T(128) = 32767.
    const dual_rotary_params low = configure(42, with_params(centred, {{9, 0}})).params();
    const dual_rotary_params high = configure(42, with_params(centred, {{9, 128}})).params();
    const float o = 32767.0f;
    // The quotients are cut to integers before they are scaled: 32767 / 4 is 8191, and 3 x 8191 /
    // 32768 is 0.7499. At this end the last three weights are silent, at the other end the first
    // three.
    EXPECT_EQ(low.left_mix, (std::array<float, 6>{3 * (32767 / 4) / 32768.0f, -(32767 / 8) / 32768.0f, o / 32768.0f,
                                                  0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(high.left_mix, (std::array<float, 6>{0.0f, 0.0f, 0.0f, 9 * (32767 / 20) / 32768.0f,
                                                   9 * -(32767 / 80) / 32768.0f, 9 * (32767 / 10) / 32768.0f}));
    EXPECT_EQ(low.right_mix, low.left_mix);
}

TEST_F(DualRotary, ParameterSixteenSwitchesOnlyTheRateCodes) {
    rom_.set_lfo_rate(30, 0x11);
    rom_.set_lfo_rate(50, 0x22);
    rom_.set_lfo_rate(40, 0x33);
    rom_.set_lfo_rate(60, 0x44);
    for (int32_t i = 0; i < 6; ++i) rom_.set_type_lfo_word(type_directory::variation, kind, 0, i, uint16_t(0x0A00 + i));
    configure(42, centred);
    const auto first = harness_.words().lfo_word;
    configure(42, with_params(centred, {{16, 1}}));
    const auto second = harness_.words().lfo_word;
    for (size_t k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        // The low byte is the rate code. Waves 0 to 2 take it from parameter 2 and waves 3 to 5
        // from parameter 1; with parameter 16 set they use parameters 4 and 3. The high byte must
        // stay as it was.
        EXPECT_EQ(first[k] & 0xFF, k < 3 ? 0x22 : 0x11);
        EXPECT_EQ(second[k] & 0xFF, k < 3 ? 0x44 : 0x33);
        EXPECT_EQ(first[k] & 0xFF00, second[k] & 0xFF00);
    }
}

}  // namespace
}  // namespace smu2000::native_fx::testing
