// The clipping ladders and the dynamic-gain curve that the drive families share.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "synth/mu2000/native_fx/distortion_input_stage.hpp"
#include "synth/mu2000/native_fx/number_model.hpp"
#include "synth/mu2000/native_fx/saturating_drive.hpp"
#include "synth/mu2000/native_fx/tests/kit/synthetic_program_rom.hpp"
#include "synth/mu2000/native_fx/wah_stage.hpp"

namespace smu2000::native_fx::testing {
namespace {

// A slow ramp from -1 to 1 through a stage that maps n samples at a time.
template <class Stage>
std::vector<float> transfer(Stage stage, size_t points = 4001) {
    std::vector<float> in(points), out(points);
    // The upper half is the negated lower half and is not truncated again, so mirrored inputs are
    // exact opposites. expect_soft_clipper compares curve points i and size - 1 - i, where an
    // input one step off would look like asymmetry.
    for (size_t i = 0; i <= points / 2; ++i) {
        in[i] = truncate_24(static_cast<float>(-1.0 + 2.0 * double(i) / double(points - 1)));
        in[points - 1 - i] = -in[i];
    }
    for (size_t i = 0; i < points; i += 32) {
        const auto n = static_cast<int32_t>(std::min<size_t>(32, points - i));
        stage(in.data() + i, out.data() + i, n);
    }
    return out;
}

// The gain of a small input, chosen so the output stays well above the 24-bit step and below every clip.
template <class Stage>
double small_signal_gain(Stage stage, double expected) {
    // Aims the output at about 0.01. For an expected gain of 61.04 the input is only about 1374
    // steps of 2^-23, so the gain is taken against the truncated x; dividing by the untruncated
    // value could add an error of one part in 1374.
    const float x = truncate_24(static_cast<float>(0.01 / expected));
    float y = 0;
    stage(&x, &y, 1);
    return y / x;
}

// Monotonic, odd up to the one step between -1 and the largest 24-bit value, settling at full scale.
void expect_soft_clipper(const std::vector<float>& curve) {
    for (size_t i = 1; i < curve.size(); ++i) ASSERT_GE(curve[i], curve[i - 1]) << i;
    for (size_t i = 0; i < curve.size(); ++i) {
        ASSERT_NEAR(curve[i], -curve[curve.size() - 1 - i], 3 * step_24) << i;
    }
    // At both ends all five taps are at full scale, so the output is the sum of five equal
    // weights, just under 1.
    EXPECT_NEAR(curve.back(), 5 * drive_tap_weight, 1e-5);
    EXPECT_NEAR(curve.front(), -5 * drive_tap_weight, 1e-5);
}

TEST(WahStage, LadderIsASoftClipperWithSmallSignalGainOfSixteenTimesTheFirstTwoGains) {
    for (float d : {2160.0f / 2048, 2416.0f / 2048}) {
        for (float g : {704.0f / 2048, 4000.0f / 2048}) {
            SCOPED_TRACE(::testing::Message() << "d " << d << ", g " << g);
            // The normaliser cancels the gain of the later stages: for d = 2160/2048 it is 29373 /
            // 2048 = 14.34, the powers of d from 0 to 4 sum to 5.578, and 14.34 x 5.578 x 0.2 is
            // 16. The expected small-signal gain is therefore 16 x g x g for either d.
            const std::array<float, 7> gains = {g, g, ladder_normaliser(d) / 2048.0f, d, d, d, d};
            std::array<float, 5> taps{};
            taps.fill(drive_tap_weight);
            auto stage = [&](const float* in, float* out, int32_t n) { wah_stage(gains, taps, in, out, n); };
            expect_soft_clipper(transfer(stage));
            EXPECT_NEAR(small_signal_gain(stage, 16 * g * g) / (16 * g * g), 1.0, 2e-3);
        }
    }
}

TEST(WahStage, InPlaceEqualsSeparateBuffers) {
    const std::array<float, 7> gains = {3, 2, 1.5f, 1.1f, 1.1f, 1.1f, 1.1f};
    const std::array<float, 5> taps = {0.2f, 0.2f, 0.2f, 0.2f, 0.2f};
    std::array<float, 32> in{}, out{};
    for (size_t i = 0; i < in.size(); ++i) in[i] = truncate_24(0.03f * float(i) - 0.5f);
    // The run with separate buffers has to come first, since the second call overwrites its own
    // input.
    wah_stage(gains, taps, in.data(), out.data(), 32);
    wah_stage(gains, taps, in.data(), in.data(), 32);
    EXPECT_EQ(in, out);
}

TEST(SaturatingDrive, SetDriveLadderIsASoftClipperWithSmallSignalGainOfSixteenTimesTheFirstThreeGains) {
    synthetic_program_rom rom;
    rom.fill_standard_tables();
    for (uint16_t edge : {48, 104, 112}) {
        for (uint16_t drive : {20, 100}) {
            SCOPED_TRACE(::testing::Message() << "edge " << edge << ", drive " << drive);
            std::array<float, 8> gains{};
            // set_drive leaves the first gain to the caller, so it is set here and enters the
            // expected product below.
            gains[0] = 4.0f;
            std::array<float, 5> taps{};
            float level = 0;
            set_drive(rom.view(), false, drive, 4, edge, {gains, taps, level});
            auto stage = [&](const float* in, float* out, int32_t n) { saturating_drive(gains, taps, in, out, n); };
            expect_soft_clipper(transfer(stage));
            const double expected = 16 * gains[0] * gains[1] * gains[2];
            EXPECT_NEAR(small_signal_gain(stage, expected) / expected, 1.0, 2e-3);
        }
    }
}

TEST(SaturatingDrive, EdgeCodesGiveTheLadderConstants) {
    synthetic_program_rom rom;
    struct row {
        uint16_t edge;
        int32_t normaliser;
        float later_gain;
    };
    // The last row adds 256 to edge 104 and expects the same constants, so that bit of the code
    // must not count.
    for (const row& r : {row{48, 10050, 1.6171875f}, row{104, 22914, 1.1796875f}, row{112, 25933, 1.1171875f},
                         row{104 + 256, 22914, 1.1796875f}}) {
        SCOPED_TRACE(r.edge);
        std::array<float, 8> gains{};
        gains[0] = 0.25f;
        std::array<float, 5> taps{};
        float level = 0;
        set_drive(rom.view(), false, 64, 0, r.edge, {gains, taps, level});
        EXPECT_EQ(gains[0], 0.25f);
        // Exact equality is fair because dividing so small an integer by a power of two loses
        // nothing in a float: 16 x 10050 / 32768 = 4.9072265625.
        EXPECT_EQ(gains[3], 16.0f * r.normaliser / 32768.0f);
        for (size_t k = 4; k < 8; ++k) EXPECT_EQ(gains[k], r.later_gain);
        // The bit pattern is 6553 / 32768, the Q15 value just below 0.2, so five full-scale taps
        // add up to 32765 / 32768 and stay below 1.
        for (float w : taps) EXPECT_EQ(std::bit_cast<uint32_t>(w), 0x3E4CC800u);
    }
    EXPECT_EQ(ladder_normaliser(2160.0f / 2048), 29373);
    EXPECT_EQ(ladder_normaliser(2416.0f / 2048), 22914);
}

TEST(SaturatingDrive, DriveLevelFromTheOutputLevelFloat) {
    synthetic_program_rom rom;
    rom.set_output_level(1, 1.0f);
    rom.set_output_level(2, 0.001f);
    rom.set_output_level(3, std::nanf(""));
    rom.set_output_level(4, 1e30f);
    struct row {
        uint16_t drive, level;
        bool connected;
        // In steps of 1/32768. Level 0.001 would scale 275 down to 0.275 and comes out as 1, not
        // 0; the unset level 0 and the NaN give 0, and 1e30 gives -1.
        float expected;
    };
    // Above drive 10 the level divides by 21.0327; at 10 and below by the square of the first-stage word, so drive 5
    // (word 1966) gives 1966^2 / 495616 = 7.799.
    for (const row& r : {row{11, 1, false, 275}, row{11, 1, true, 194}, row{127, 1, false, 275}, row{5, 1, false, 742},
                         row{11, 2, false, 1}, row{11, 0, false, 0}, row{11, 3, false, 0}, row{11, 4, false, -1}}) {
        SCOPED_TRACE(::testing::Message() << "drive " << r.drive << ", level " << r.level);
        std::array<float, 8> gains{};
        std::array<float, 5> taps{};
        // No row expects this start value, so a level that set_drive did not write fails the
        // comparison.
        float level = -5;
        set_drive(rom.view(), r.connected, r.drive, r.level, 0, {gains, taps, level});
        EXPECT_EQ(level, r.expected / 32768.0f);
    }
    // Drive 0 has the word 704, whose square is the 495616 above, so its divisor is 1. Word 1966
    // makes a gain of 0.96 and 32767 one just short of 16.
    for (const auto& [drive, word] : {std::pair{0, 704}, {5, 1966}, {127, 32767}}) {
        std::array<float, 8> gains{};
        std::array<float, 5> taps{};
        float level = 0;
        set_drive(rom.view(), false, uint16_t(drive), 1, 0, {gains, taps, level});
        EXPECT_EQ(gains[1], 16.0f * word / 32768.0f) << drive;
        EXPECT_EQ(gains[2], gains[1]);
    }
}

TEST(DistortionInputStage, CurveOfClippedSegmentsReachesTheOutputOneSampleLate) {
    input_stage_params p;
    p.curve_offsets = {0.0f, -0.5f, -2, -2, -2, -2, -2, -2};  // segments start at 0 and 0.5
    p.curve_slopes = {0.5f, 1.0f, 0, 0, 0, 0, 0, 0};
    p.curve_base = 0.125f;
    p.smooth_b0 = 1.0f;  // a pure one-sample delay
    input_stage_state state;
    const std::vector<float> in = {-0.5f, 0.0f, 0.25f, 0.5f, 0.75f, 0.9f};
    // Each segment adds slope x (input + offset) once that sum is above 0: input 0.75 gives 0.125
    // + 0.5 x 0.75 + 1 x 0.25 = 0.75, and inputs up to 0 give only the base.
    const std::vector<float> curve = {0.125f, 0.125f, 0.25f, 0.375f, 0.75f, 0.975f};
    std::vector<float> out(in.size());
    // Split in the middle so that out[3] has to come from the state: it is curve[2], computed
    // during the first call.
    distortion_input_stage(p, state, in.data(), out.data(), 3);
    distortion_input_stage(p, state, in.data() + 3, out.data() + 3, 3);
    EXPECT_EQ(out[0], 0.0f);
    for (size_t i = 1; i < in.size(); ++i) EXPECT_NEAR(out[i], curve[i - 1], 2 * step_24) << i;
    EXPECT_NEAR(state.t1, curve.back(), 2 * step_24);
}

std::vector<uint32_t> bits_of(const std::vector<float>& v) {
    // Bits are compared because a float comparison takes -0 and 0 as equal and a NaN as different
    // from itself.
    std::vector<uint32_t> bits;
    for (float x : v) bits.push_back(std::bit_cast<uint32_t>(x));
    return bits;
}

// Calls of every length up to beyond one block, in place and not, give the samples of the same input taken one
// sample per call: the curve taken four samples at a time clips, clears a NaN and keeps a negative zero as each
// sample alone does.
TEST(DistortionInputStage, LongCallsGiveTheSamplesOfOneSampleCalls) {
    input_stage_params p;
    p.curve_offsets = {0.0f, -0.25f, -0.5f, 0.5f, -0.75f, 1.5f, -1.0f, -0.125f};
    p.curve_slopes = {0.5f, -1.0f, 2.0f, 0.25f, -0.5f, 1.0f, 3.0f, -2.0f};
    // Adding +0 to a negative zero gives +0, so a base of +0 would hide whether the sign was kept.
    p.curve_base = -0.0f;
    p.smooth_b0 = 0.375f, p.smooth_b1 = 0.25f, p.smooth_a1 = 0.5f;
    std::vector<float> in;
    uint32_t noise = 7;
    for (size_t i = 0; i < 200; ++i) {
        noise = noise * 1664525u + 1013904223u;
        in.push_back(float(int32_t(noise >> 8) - (1 << 23)) * 0x1p-22f);  // within -2 and 2
    }
    // In a call that starts at a multiple of four, these land in places 3, 0 and 1 of a group of
    // four; the varying call lengths move them to other places.
    for (size_t at : {3u, 40u, 77u}) in[at] = std::nanf("");
    in[50] = -0.0f;
    in[51] = 1e30f;
    in[52] = -std::numeric_limits<float>::infinity();
    input_stage_state one_by_one;
    std::vector<float> expected(in.size());
    for (size_t i = 0; i < in.size(); ++i) distortion_input_stage(p, one_by_one, &in[i], &expected[i], 1);
    for (const bool in_place : {false, true}) {
        for (int32_t length = 1; length <= 40; ++length) {
            SCOPED_TRACE(::testing::Message() << "length " << length << (in_place ? ", in place" : ""));
            input_stage_state state;
            // In place, the run starts from a fresh copy, so the input stays intact for the
            // lengths that follow.
            std::vector<float> out = in_place ? in : std::vector<float>(in.size());
            for (size_t at = 0; at < in.size(); at += size_t(length)) {
                const auto n = int32_t(std::min(size_t(length), in.size() - at));
                distortion_input_stage(p, state, (in_place ? out : in).data() + at, out.data() + at, n);
            }
            ASSERT_EQ(bits_of(out), bits_of(expected));
            EXPECT_EQ(std::bit_cast<uint32_t>(state.y1), std::bit_cast<uint32_t>(one_by_one.y1));
        }
    }
}

}  // namespace
}  // namespace smu2000::native_fx::testing
