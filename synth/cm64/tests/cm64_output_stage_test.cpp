#include "synth/cm64/cm64_output_stage.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <span>
#include <vector>

#include "test_kit/signal_measures.hpp"

namespace {

constexpr double kRate = 32000.0;
constexpr uint32_t kBlock = 32;

struct Output {
    std::vector<float> left;
    std::vector<float> right;
};

// Runs the stage in 32-sample blocks over the four input channels (LA left, LA right, CM-32P left, right).
Output run(Cm64OutputStage& stage, const std::vector<std::vector<float>>& inputs) {
    const size_t n = inputs[0].size();
    Output out{std::vector<float>(n), std::vector<float>(n)};
    for (size_t at = 0; at < n; at += kBlock) {
        cm64_output_stage(stage, &inputs[0][at], &inputs[1][at], &inputs[2][at], &inputs[3][at], &out.left[at],
                          &out.right[at], kBlock);
    }
    return out;
}

std::vector<float> cosine(double hz, double amplitude, size_t n) {
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = float(amplitude * std::cos(2 * std::numbers::pi * hz * double(i) / kRate));
    return x;
}

// The RMS from sample `from` on, past the filters' settling.
double settled_rms(const std::vector<float>& x, size_t from) {
    return test_kit::rms(std::span<const float>(x).subspan(from));
}

struct ChainCase {
    const char* name;
    int channel;  // 0 LA left, 1 LA right, 2 CM-32P left, 3 CM-32P right
    double gain;  // the channel's gain at DC
    double db4k, db12k, db16k;
};

// The chains' responses relative to their DC gain, as the boards' output filters give them.
constexpr ChainCase kChains[] = {
    {"LA left", 0, 5.1154290045891607e-05, 0.35, 2.58, 1.34},
    {"LA right", 1, 5.1954854685109806e-05, 0.35, 3.01, 1.46},
    {"CM-32P left", 2, 1.007586051033927e-04, -0.17, -1.52, -5.00},
    {"CM-32P right", 3, 1.0035960102718327e-04, -0.04, -0.54, -3.83},
};

TEST(Cm64OutputStage, EachChainShapesTheTrebleAsItsBoardDoes) {
    constexpr size_t kSamples = 16384;  // a whole number of periods of every test frequency
    constexpr double kAmplitude = 10000.0;
    for (const ChainCase& c : kChains) {
        SCOPED_TRACE(c.name);
        const double expected[] = {c.db4k, c.db12k, c.db16k};
        const double hz[] = {4000.0, 12000.0, 16000.0};
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(hz[k]);
            Cm64OutputStage stage = cm64_output_stage_initial();
            std::vector<std::vector<float>> inputs(4, std::vector<float>(kSamples, 0.0f));
            inputs[size_t(c.channel)] = cosine(hz[k], kAmplitude, kSamples);
            const Output out = run(stage, inputs);
            const std::vector<float>& side = c.channel % 2 == 0 ? out.left : out.right;
            const double db =
                test_kit::decibels(settled_rms(side, 4096) / (settled_rms(inputs[size_t(c.channel)], 4096) * c.gain));
            EXPECT_NEAR(db, expected[k], 0.05);
        }
    }
}

// A step on one channel: the output follows the filters' step response, then decays through the DC blocker
// with its pole; the decay rate gives the blocker's corner.
TEST(Cm64OutputStage, AStepRisesThenDecaysWithTheDcBlockersCorner) {
    constexpr size_t kSamples = 32000;
    Cm64OutputStage stage = cm64_output_stage_initial();
    std::vector<std::vector<float>> inputs(4, std::vector<float>(kSamples, 0.0f));
    std::fill(inputs[0].begin(), inputs[0].end(), 10000.0f);
    const Output out = run(stage, inputs);
    const double start = 10000.0 * 5.1154290045891607e-05;
    EXPECT_NEAR(out.left[200], start, start * 0.06);
    constexpr size_t kFrom = 1000;
    constexpr size_t kSpan = 20000;
    const double perSample = std::log(double(out.left[kFrom]) / double(out.left[kFrom + kSpan])) / double(kSpan);
    const double corner = perSample * kRate / (2 * std::numbers::pi);
    EXPECT_NEAR(corner, 1.38, 0.01);
    EXPECT_LT(out.left.back(), start * 0.01);
    for (float v : out.right) EXPECT_EQ(v, 0.0f);
}

TEST(Cm64OutputStage, SilenceAtRestGivesExactZerosAndClearsTheStates) {
    Cm64OutputStage stage = cm64_output_stage_initial();
    stage.section[0][0].s1 = 5e-7;
    stage.section[3][1].s2 = -9e-7;
    stage.dc_right.previous_output = 1e-11;
    std::vector<std::vector<float>> zeros(4, std::vector<float>(kBlock, 0.0f));
    const Output out = run(stage, zeros);
    for (size_t i = 0; i < kBlock; ++i) {
        EXPECT_EQ(out.left[i], 0.0f);
        EXPECT_EQ(out.right[i], 0.0f);
    }
    const Cm64OutputStage rest = cm64_output_stage_initial();
    EXPECT_EQ(std::memcmp(&stage, &rest, sizeof stage), 0);
}

TEST(Cm64OutputStage, ATailAboveTheThresholdKeepsRunningAndDecays) {
    Cm64OutputStage stage = cm64_output_stage_initial();
    stage.dc_left.previous_output = 1e-7;  // 32768 x 1e-7 is above 1e-6
    std::vector<std::vector<float>> zeros(4, std::vector<float>(kBlock, 0.0f));
    const Output out = run(stage, zeros);
    EXPECT_GT(out.left[0], 0.0f);
    EXPECT_LT(out.left[kBlock - 1], out.left[0]);
    EXPECT_NE(stage.dc_left.previous_output, 0.0);
}

TEST(Cm64OutputStage, EachSideHearsOnlyItsOwnInputs) {
    constexpr size_t kSamples = 2048;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> sample(-20000.0f, 20000.0f);
    auto noise = [&] {
        std::vector<float> x(kSamples);
        for (float& v : x) v = sample(rng);
        return x;
    };
    const std::vector<float> laRight = noise();
    const std::vector<float> pcmRight = noise();
    const std::vector<float> laLeft = noise();
    const std::vector<float> pcmLeft = noise();
    Cm64OutputStage a = cm64_output_stage_initial();
    Cm64OutputStage b = cm64_output_stage_initial();
    const Output withLeft = run(a, {laLeft, laRight, pcmLeft, pcmRight});
    const Output otherLeft = run(b, {noise(), laRight, noise(), pcmRight});
    EXPECT_EQ(withLeft.right, otherLeft.right);
    Cm64OutputStage c = cm64_output_stage_initial();
    const Output otherRight = run(c, {laLeft, noise(), pcmLeft, noise()});
    EXPECT_EQ(withLeft.left, otherRight.left);
}

// However many channels sound, and whichever they are, each side's output is bit for bit what that side's own
// channels give with the other side silent.
TEST(Cm64OutputStage, EachSideIsTheSameWhicheverOtherChannelsSound) {
    constexpr size_t kSamples = 512;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> sample(-20000.0f, 20000.0f);
    std::vector<std::vector<float>> noise(4, std::vector<float>(kSamples));
    for (auto& channel : noise) {
        for (float& v : channel) v = sample(rng);
    }
    const std::vector<float> zeros(kSamples, 0.0f);
    auto inputs = [&](int mask) {
        std::vector<std::vector<float>> in;
        for (int ch = 0; ch < 4; ++ch) in.push_back((mask >> ch & 1) ? noise[size_t(ch)] : zeros);
        return in;
    };
    constexpr int kLeft = 0b0101;  // LA left and CM-32P left
    constexpr int kRight = 0b1010;
    for (int mask = 1; mask < 16; ++mask) {
        SCOPED_TRACE(mask);
        Cm64OutputStage all = cm64_output_stage_initial();
        Cm64OutputStage left = cm64_output_stage_initial();
        Cm64OutputStage right = cm64_output_stage_initial();
        const Output both = run(all, inputs(mask));
        EXPECT_EQ(both.left, run(left, inputs(mask & kLeft)).left);
        EXPECT_EQ(both.right, run(right, inputs(mask & kRight)).right);
    }
}

// The four-channel path against the two-channel one, bit for bit in the output and every state: channels start
// and stop sounding inside sub-blocks, fall silent with their tails still running, sound alone or all together,
// through calls of lengths that split the 32-sample sub-blocks unevenly.
TEST(Cm64OutputStage, TheFourChannelPathMatchesTheTwoChannelPath) {
    struct Case {
        const char* name;
        std::vector<int> masks;  // the channels sounding in each stretch of `stretch` samples
        uint32_t stretch;
        uint32_t call;  // samples per call
    };
    const Case cases[] = {
        {"each channel alone", {1, 0, 2, 0, 4, 0, 8, 0}, 64, 32},
        {"all four, then pairs", {15, 5, 10, 3, 12, 15}, 40, 32},
        {"starts and stops mid-block", {1, 3, 7, 15, 14, 12, 8, 0, 9}, 13, 32},
        {"uneven calls", {6, 9, 15, 0, 1, 0, 12}, 29, 45},
        {"short calls", {15, 2, 0, 4, 11}, 17, 7},
    };
    std::mt19937 rng(23);
    std::uniform_real_distribution<float> sample(-20000.0f, 20000.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t n = c.masks.size() * c.stretch + 4000;  // a long silent end lets the tails die to rest
        // The right channels are silent in negative zeros, which the stage treats as silence too.
        std::vector<std::vector<float>> in{std::vector<float>(n, 0.0f), std::vector<float>(n, -0.0f),
                                           std::vector<float>(n, 0.0f), std::vector<float>(n, -0.0f)};
        for (size_t i = 0; i < c.masks.size() * c.stretch; ++i) {
            for (int ch = 0; ch < 4; ++ch) {
                if (c.masks[i / c.stretch] >> ch & 1) in[size_t(ch)][i] = sample(rng);
            }
        }
        Cm64OutputStage quad = cm64_output_stage_initial();
        Cm64OutputStage pairs = cm64_output_stage_initial();
        std::vector<float> quad_left(n), quad_right(n), pairs_left(n), pairs_right(n);
        for (size_t at = 0; at < n; at += c.call) {
            const uint32_t k = uint32_t(std::min<size_t>(c.call, n - at));
            cm64_output_stage(quad, &in[0][at], &in[1][at], &in[2][at], &in[3][at], &quad_left[at], &quad_right[at], k);
            cm64_output_stage_pairs(pairs, &in[0][at], &in[1][at], &in[2][at], &in[3][at], &pairs_left[at],
                                    &pairs_right[at], k);
            ASSERT_EQ(std::memcmp(&quad, &pairs, sizeof quad), 0) << "states after sample " << at + k;
        }
        EXPECT_EQ(std::memcmp(quad_left.data(), pairs_left.data(), n * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(quad_right.data(), pairs_right.data(), n * sizeof(float)), 0);
        EXPECT_NE(quad_left[c.stretch / 2], 0.0f);
    }
}

}  // namespace
