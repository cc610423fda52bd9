#include "synth/common/sample_rate/src_state.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "synth/common/sample_rate/src_escape.hpp"
#include "synth/common/sample_rate/tests/kit/tone_measure.hpp"

namespace {

using srctest::channel;
using srctest::decibels;
using srctest::toneAmplitude;
using srctest::zeroCrossingFrequency;

constexpr double kOutputRate = 48000.0;

// A stereo sine: the left channel at `hz`, the right at the same frequency in opposite phase.
std::vector<float> stereoSine(double hz, double rate, size_t frames, double amplitude) {
    std::vector<float> out(2 * frames);
    for (size_t i = 0; i < frames; ++i) {
        const double v = amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate);
        out[2 * i] = static_cast<float>(v);
        out[2 * i + 1] = static_cast<float>(-v);
    }
    return out;
}

// Converts `input` through a fresh state in blocks of 512 frames, as a module feeds it.
std::vector<float> convert(double inputRate, const std::vector<float>& input) {
    SrcState state;
    src_setup(state, inputRate, kOutputRate, 512);
    std::vector<float> out;
    std::vector<float> block(2 * 1024);
    for (size_t at = 0; at < input.size() / 2; at += 512) {
        const size_t n = std::min<size_t>(512, input.size() / 2 - at);
        src_push(state, input.data() + 2 * at, n);
        for (size_t made; (made = src_pull(state, block.data(), 1024)) > 0;) {
            out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(2 * made));
        }
    }
    src_free(state);
    return out;
}

TEST(SrcState, SetupFor32kTo48kKeepsTheHistoryOfItsTaps) {
    SrcState state;
    src_setup(state, 32000.0, 48000.0, 512);
    ASSERT_NE(state.table, nullptr);
    EXPECT_EQ(state.table->taps, 145);
    EXPECT_EQ(state.history_frames, 144u);
    EXPECT_EQ(state.history, std::vector<float>(2 * 144, 0.0f));
    EXPECT_GE(state.history.capacity(), 2u * 144 + 2 * 512);
    EXPECT_DOUBLE_EQ(state.position, 144.0);
    EXPECT_DOUBLE_EQ(state.ratio, 2.0 / 3.0);
    src_free(state);
    EXPECT_EQ(state.table, nullptr);
    EXPECT_TRUE(state.history.empty());
}

// A 1 kHz sine keeps its frequency and level; its image (the input rate minus 1 kHz, 31 kHz, which folds to
// 17 kHz at 48 kHz) lies in the stop band, where the Blackman-Harris window leaves at most -92 dB.
TEST(SrcState, A32kSineKeepsItsPitchAndLevelAndItsImageIsRemoved) {
    const std::vector<float> input = stereoSine(1000.0, 32000.0, 32000 * 2, 10000.0);
    const std::vector<float> out = convert(32000.0, input);
    EXPECT_NEAR(static_cast<double>(out.size() / 2), 96000.0, 2.0);
    for (int side : {0, 1}) {
        SCOPED_TRACE(side);
        const std::vector<double> steady = channel(out, side, 4800);
        EXPECT_NEAR(zeroCrossingFrequency(steady, kOutputRate), 1000.0, 0.01);
        EXPECT_NEAR(decibels(toneAmplitude(steady, 1000.0, kOutputRate) / 10000.0), 0.0, 0.1);
        EXPECT_LT(decibels(toneAmplitude(steady, 17000.0, kOutputRate) / 10000.0), -90.0);
    }
}

TEST(SrcState, RatiosWithinABillionthOfOnePassFramesThrough) {
    for (double outputRate : {48000.0, 48000.0 * (1.0 + 5e-10), 48000.0 * (1.0 - 5e-10)}) {
        SCOPED_TRACE(outputRate);
        SrcState state;
        src_setup(state, 32000.0, 48000.0, 512);
        src_setup(state, 48000.0, outputRate, 512);
        EXPECT_EQ(state.table, nullptr);  // the old table is released
        EXPECT_EQ(state.history_frames, 0u);
        EXPECT_DOUBLE_EQ(state.ratio, 1.0);
        const std::vector<float> input = stereoSine(1234.5, 48000.0, 700, 0.75);
        src_push(state, input.data(), 700);
        std::vector<float> out(2 * 800);
        ASSERT_EQ(src_pull(state, out.data(), 800), 700u);
        out.resize(2 * 700);
        EXPECT_EQ(out, input);
    }
    SrcState filtered;
    src_setup(filtered, 48000.0, 48000.0 * (1.0 + 2e-9), 512);
    EXPECT_NE(filtered.table, nullptr);
}

// A raise leaves the state's table and settings as they were.
TEST(SrcState, ABadRatioKeepsThePreviousTable) {
    SrcState state;
    src_setup(state, 32000.0, 48000.0, 512);
    const SrcTable* table = state.table.get();
    char error[kSrcErrorTextBytes] = "";
    EXPECT_FALSE(src_run_setup(error, [&] { src_setup(state, 48000.0 * 25, 48000.0, 512); }));
    EXPECT_STREQ(error, "SRC ratio");
    EXPECT_EQ(state.table.get(), table);
    EXPECT_DOUBLE_EQ(state.ratio, 2.0 / 3.0);
    EXPECT_EQ(state.history_frames, 144u);
}

// Frames pulled many at a time come out bit for bit as pulled one by one, at ratios whose few fractions the
// converter's kept coefficient rows hold and at one whose sixteen fractions keep replacing them. The ratios are
// exact in binary, so the read position does not depend on how often consumed input is dropped.
TEST(SrcState, PullingManyFramesAtOnceMatchesPullingThemOneByOne) {
    for (const double inputRate : {24000.0, 36000.0, 39000.0}) {
        SCOPED_TRACE(inputRate);
        const std::vector<float> input = stereoSine(1234.5, inputRate, 3000, 0.6);
        SrcState many;
        SrcState single;
        src_setup(many, inputRate, kOutputRate, 512);
        src_setup(single, inputRate, kOutputRate, 512);
        std::vector<float> a;
        std::vector<float> b;
        std::vector<float> block(2 * 1024);
        for (size_t at = 0; at < 3000; at += 500) {
            src_push(many, input.data() + 2 * at, 500);
            src_push(single, input.data() + 2 * at, 500);
            for (size_t made; (made = src_pull(many, block.data(), 777)) > 0;) {
                a.insert(a.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(2 * made));
            }
            while (src_pull(single, block.data(), 1) == 1) b.insert(b.end(), block.begin(), block.begin() + 2);
        }
        ASSERT_GT(a.size(), 4000u);
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << "sample " << i;
        src_free(many);
        src_free(single);
    }
}

}  // namespace
