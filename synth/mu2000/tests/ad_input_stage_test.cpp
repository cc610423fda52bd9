// The A/D input stage: a two-sample delay, a DC-blocking high-pass and eight gains into the second bus area.
#include "synth/mu2000/effect_bus/ad_input_stage.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <vector>

namespace smu2000 {
namespace {

std::array<float, 16> unit_gains() {
    std::array<float, 16> g{};
    g.fill(1.0f);
    return g;
}

// Channel 0's dry-left row over calls of the given length, for an input of frames samples.
std::vector<float> dry_left(ad_input_stage& stage, const std::vector<float>& input, int32_t call,
                            std::array<uint8_t, 2> volumes = {100, 100}) {
    std::vector<float> out;
    for (size_t at = 0; at < input.size(); at += size_t(call)) {
        bus_area area{};
        stage.mix(call, input.data() + at, nullptr, unit_gains(), volumes, area);
        out.insert(out.end(), area.rows[0].begin(), area.rows[0].begin() + call);
    }
    return out;
}

TEST(AdInputStage, EmptyInputsAddNothingAndLeaveTheStateAtZero) {
    ad_input_stage stage;
    bus_area area{};
    for (auto& row : area.rows) row.fill(0.25f);
    for (int32_t call = 0; call < 3; ++call) stage.mix(32, nullptr, nullptr, unit_gains(), {100, 100}, area);
    for (const auto& row : area.rows) {
        for (float v : row) ASSERT_EQ(v, 0.25f);
    }
}

TEST(AdInputStage, AStepComesOutTwoSamplesLateAndDecaysTowardZero) {
    for (int32_t call : {32, 1}) {
        SCOPED_TRACE(call);
        ad_input_stage stage;
        const std::vector<float> out = dry_left(stage, std::vector<float>(64, 1.0f), call);
        EXPECT_EQ(out[0], 0.0f);
        EXPECT_EQ(out[1], 0.0f);
        EXPECT_FLOAT_EQ(out[2], 0.998596f);
        for (size_t i = 3; i < out.size(); ++i) ASSERT_FLOAT_EQ(out[i] / out[i - 1], 0.997132f) << i;
    }
}

TEST(AdInputStage, AChannelAtVolumeZeroAddsNothingWhileItsStateRunsOn) {
    std::vector<float> input(64);
    for (size_t i = 0; i < input.size(); ++i) input[i] = float(i % 7) / 8.0f;
    ad_input_stage muted, heard;
    const std::vector<float> silent = dry_left(muted, {input.begin(), input.begin() + 32}, 32, {0, 100});
    for (float v : silent) ASSERT_EQ(v, 0.0f);
    dry_left(heard, {input.begin(), input.begin() + 32}, 32);
    EXPECT_EQ(dry_left(muted, {input.begin() + 32, input.end()}, 32),
              dry_left(heard, {input.begin() + 32, input.end()}, 32));
}

TEST(AdInputStage, EachGainFeedsItsBusAndSide) {
    ad_input_stage stage;
    std::array<float, 16> gains{};
    for (size_t k = 0; k < 16; ++k) gains[k] = float(k + 1);
    std::vector<float> left(32, 1.0f), right(32, 0.0f);
    bus_area area{};
    stage.mix(32, left.data(), right.data(), gains, {100, 100}, area);
    const float y = area.rows[0][2];
    ASSERT_GT(y, 0.0f);
    for (size_t k = 0; k < 8; ++k) EXPECT_FLOAT_EQ(area.rows[k][2], y * float(k + 1)) << k;
    for (size_t row = 8; row < 16; ++row) EXPECT_EQ(area.rows[row][2], 0.0f) << "buses 4-7 get nothing";
}

// No input at all gives, sign of zero included, what an input of zeros gives: at rest from the start, into a
// positive or a negative step after it, and through the tail once the input stops, in calls of odd lengths.
TEST(AdInputStage, NoInputGivesTheSamplesOfZeros) {
    for (float level : {0.75f, -0.75f}) {
        SCOPED_TRACE(level);
        ad_input_stage absent, zeros;
        const std::vector<float> step(32, level), zero(32, 0.0f);
        std::vector<uint32_t> from_absent, from_zeros;
        for (int32_t call = 0; call < 400; ++call) {
            const int32_t n = call % 3 == 0 ? 7 : call % 3 == 1 ? 1 : 32;
            const bool input = call >= 10 && call < 12;
            bus_area a{}, z{};
            absent.mix(n, input ? step.data() : nullptr, nullptr, unit_gains(), {100, 100}, a);
            zeros.mix(n, input ? step.data() : zero.data(), zero.data(), unit_gains(), {100, 100}, z);
            for (int32_t i = 0; i < n; ++i) {
                from_absent.push_back(std::bit_cast<uint32_t>(a.rows[0][size_t(i)]));
                from_zeros.push_back(std::bit_cast<uint32_t>(z.rows[0][size_t(i)]));
            }
        }
        EXPECT_EQ(from_absent, from_zeros);
        EXPECT_EQ(from_zeros[100], 0u) << "at rest before the step";
        EXPECT_NE(from_zeros.back(), 0u) << "the tail is still there";
    }
}

}  // namespace
}  // namespace smu2000
