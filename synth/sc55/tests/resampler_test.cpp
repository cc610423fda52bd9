/*
 * Checks the converter that turns each pair of 32000 Hz stereo frames into three 48000 Hz frames
 * of 16-bit samples. The design call fills the coefficients of three phases and clears the
 * history; after that each conversion carries its last input over to the next, so tests that need
 * a clean start design again. Simple inputs (zeros, an impulse, constants, sines) pin down the
 * coefficients, the scaling and the filter's response. Other tests compare exact output: one long
 * call against the same input in pieces, and the default filter against the four-lane one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "synth/sc55/generator/sc55_resampler.hpp"
#include "synth/sc55/tests/kit/sc55_signal.hpp"

namespace {

struct Stereo {
    std::vector<float> left;
    std::vector<float> right;
};

// The channels are a quarter period apart, so exchanged or mixed channels do not pass for correct
// ones.
Stereo sine(size_t frames, double frequency, double amplitude) {
    Stereo s{std::vector<float>(frames), std::vector<float>(frames)};
    for (size_t n = 0; n < frames; ++n) {
        const double phase = 2 * std::numbers::pi * frequency * double(n) / 32000.0;
        s.left[n] = float(amplitude * std::sin(phase));
        s.right[n] = float(amplitude * std::cos(phase));
    }
    return s;
}

class Sc55ResamplerTest : public testing::Test {
protected:
    Sc55ResamplerTest() { sc55_resampler_design(&resampler_); }

    // Two input frames give three output frames, or six samples, and six more are kept as spare
    // room before the result is cut to the length written. An odd last frame yields no output.
    std::vector<int16_t> run(const Stereo& in) {
        std::vector<int16_t> out(in.left.size() / 2 * 6 + 6);
        const int32_t written =
            sc55_resample_2_to_3(&resampler_, in.left.data(), in.right.data(), int32_t(in.left.size()), out.data());
        EXPECT_EQ(written, int32_t(in.left.size() / 2 * 3));
        out.resize(size_t(written) * 2);
        return out;
    }

    // Picks one channel out of the interleaved frames. The first skip frames are dropped because
    // the filter's history still holds zeros there.
    static std::vector<double> channel(const std::vector<int16_t>& frames, size_t which, size_t skip) {
        std::vector<double> out;
        for (size_t n = skip; n < frames.size() / 2; ++n) out.push_back(frames[2 * n + which]);
        return out;
    }

    Sc55Resampler resampler_;
};

// Each output frame uses the coefficients of one phase. If their sums differed, a constant input
// would come out with a ripple that repeats every three frames.
TEST_F(Sc55ResamplerTest, DesignGivesEachPhaseUnityDcGain) {
    for (const auto& phase : resampler_.coefficients) {
        double sum = 0;
        for (float c : phase) sum += c;
        EXPECT_NEAR(sum, 1.0, 1e-6);
    }
    EXPECT_EQ(resampler_.write_index, 0);
}

TEST_F(Sc55ResamplerTest, ZerosGiveZeros) {
    const std::vector<int16_t> out = run({std::vector<float>(64, 0.0f), std::vector<float>(64, 0.0f)});
    for (int16_t v : out) EXPECT_EQ(v, 0);
}

TEST_F(Sc55ResamplerTest, ImpulseGivesThePhaseCoefficientsInTurn) {
    Stereo in{std::vector<float>(64, 0.0f), std::vector<float>(64, 0.0f)};
    in.left[0] = 1.0f;
    in.right[0] = -0.5f;
    const std::vector<int16_t> out = run(in);
    const auto& c = resampler_.coefficients;
    // Sixteen pairs carry the impulse through the 32 taps of each phase. The three outputs of a
    // pair lie at input positions 0, 2/3 and 4/3. The third is past the second frame, so the
    // impulse is one place older there and meets tap 2q + 1, while the other two meet tap 2q.
    for (size_t q = 0; q < 16; ++q) {
        SCOPED_TRACE(q);
        // Each pair pushes the impulse two places further along the taps: phases 0, 2, 1.
        const float expected[3] = {c[0][2 * q], c[2][2 * q], c[1][2 * q + 1]};
        for (size_t r = 0; r < 3; ++r) {
            EXPECT_EQ(out[2 * (3 * q + r)], int16_t(std::lrint(expected[r] * 32767.0f)));
            EXPECT_EQ(out[2 * (3 * q + r) + 1], int16_t(std::lrint(-0.5f * expected[r] * 32767.0f)));
        }
    }
    EXPECT_EQ(out[0], int16_t(std::lrint(c[0][0] * 32767.0f)));
}

TEST_F(Sc55ResamplerTest, ConstantInputSettlesToItsLevelInAllPhases) {
    for (float level : {0.25f, -0.5f, 0.9f, 0.001f}) {
        SCOPED_TRACE(level);
        sc55_resampler_design(&resampler_);
        const std::vector<int16_t> out = run({std::vector<float>(96, level), std::vector<float>(96, -level)});
        const double expected = std::nearbyint(32767.0 * level);
        // 48 output frames correspond to 32 input frames, one full history, so from here on no sum
        // contains a zero from before the start.
        for (size_t n = 48; n < out.size() / 2; ++n) {
            EXPECT_NEAR(out[2 * n], expected, 1.0) << n;
            EXPECT_NEAR(out[2 * n + 1], -expected, 1.0) << n;
        }
    }
}

TEST_F(Sc55ResamplerTest, LoudInputSaturates) {
    struct Case {
        float level;
        int16_t expected;
    };
    // The scale is 32767 on both sides, so -1.0 gives -32767, and -32768 is reached only beyond
    // it: -1.00004 * 32767 is -32768.3. Positive levels stop at 32767.
    const Case cases[] = {{1.0f, 32767}, {3.0f, 32767}, {-1.0f, -32767}, {-1.5f, -32768}, {-1.00004f, -32768}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        sc55_resampler_design(&resampler_);
        const std::vector<int16_t> out = run({std::vector<float>(96, c.level), std::vector<float>(96, c.level)});
        // The index counts samples, not frames: 96 is frame 48, where the history is full.
        for (size_t n = 96; n < out.size(); ++n) EXPECT_EQ(out[n], c.expected) << n;
    }
}

// Three frames hold one pair, so six samples are written and the NaN in the third frame must reach
// neither the output nor the history, from where it would spoil later sums.
TEST_F(Sc55ResamplerTest, OddCountIgnoresTheLastFrame) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float left[3] = {0.5f, 0.25f, nan};
    const float right[3] = {0.5f, 0.25f, nan};
    int16_t out[8] = {0, 0, 0, 0, 0, 0, 99, 99};
    EXPECT_EQ(sc55_resample_2_to_3(&resampler_, left, right, 3, out), 3);
    EXPECT_EQ(out[6], 99);
    EXPECT_EQ(resampler_.history_left[3], 0.0f);
    EXPECT_EQ(sc55_resample_2_to_3(&resampler_, left, right, 1, out), 0);
    EXPECT_EQ(sc55_resample_2_to_3(&resampler_, left, right, -4, out), 0);
    // Only the one pair has moved the index, by two; the calls with 1 and -4 frames left it alone.
    EXPECT_EQ(resampler_.write_index, 2);
}

TEST_F(Sc55ResamplerTest, SplitCallsEqualOneWholeCall) {
    // Runs shorter than the history, equal to a call of the sound module, and longer than one pass inside.
    const std::vector<std::vector<int32_t>> splits = {
        {64, 64, 64, 64, 64, 64, 64, 64, 64, 64}, {2, 30, 34, 62, 4, 508}, {600, 40}, {320, 2, 318}};
    const Stereo in = sine(640, 1234.0, 0.7);
    sc55_resampler_design(&resampler_);
    const std::vector<int16_t> whole = run(in);
    for (const std::vector<int32_t>& sizes : splits) {
        SCOPED_TRACE(testing::PrintToString(sizes));
        sc55_resampler_design(&resampler_);
        std::vector<int16_t> split(whole.size());
        int32_t at = 0;
        for (int32_t size : sizes) {
            // at counts input frames; each of them stands for one and a half output frames of two
            // samples, hence 3 * at.
            EXPECT_EQ(sc55_resample_2_to_3(&resampler_, in.left.data() + at, in.right.data() + at, size,
                                           split.data() + 3 * at),
                      size / 2 * 3);
            at += size;
        }
        EXPECT_EQ(split, whole);
    }
}

TEST_F(Sc55ResamplerTest, BothFiltersGiveTheSameSamples) {
    // Noise over the whole range and past it (saturating), in calls of every length from 0 to 300 frames: odd
    // ones, ones shorter than the history, ones of whole and broken groups of eight pairs, ones of two passes.
    std::mt19937 rng(55);
    // A fixed seed gives the same noise in each run, so a failing count can be reproduced. Levels
    // beyond 1.0 bring in the saturation.
    std::uniform_real_distribution<float> level(-1.3f, 1.3f);
    // Each filter keeps a resampler of its own. Neither is designed again inside the loop, so the
    // history and write index left by one length become the start of the next.
    Sc55Resampler four_lane;
    sc55_resampler_design(&four_lane);
    sc55_resampler_design(&resampler_);
    for (int32_t count = 0; count <= 300; ++count) {
        SCOPED_TRACE(count);
        Stereo in{std::vector<float>(size_t(count)), std::vector<float>(size_t(count))};
        for (int32_t i = 0; i < count; ++i) in.left[size_t(i)] = level(rng), in.right[size_t(i)] = level(rng);
        // Both buffers start with the value 7 and are compared whole, spare samples included, so
        // one filter writing further than the other shows up as well.
        std::vector<int16_t> fastest(size_t(count) * 3 + 6, 7);
        std::vector<int16_t> lanes(fastest);
        EXPECT_EQ(sc55_resample_2_to_3(&resampler_, in.left.data(), in.right.data(), count, fastest.data()),
                  sc55_resample_2_to_3(&four_lane, in.left.data(), in.right.data(), count, lanes.data(),
                                       Sc55ResamplerPath::FourLane));
        ASSERT_EQ(fastest, lanes);
    }
}

TEST_F(Sc55ResamplerTest, BothFiltersTreatSamplesPastAnyLevelAlike) {
    // A NaN or an infinity in either channel, at the start, inside and at the end of a run and in the history,
    // in calls of whole and broken groups: each sum it reaches converts as the four-lane filter converts it.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        int32_t count;
        int32_t at;
        float value;
        bool right;
    };
    // A group of eight pairs is 16 frames: 64, 128 and 256 are whole groups, while 46, 6 and 2
    // leave a rest. Frame 63 of 64 is the last of its run, so most of its effect falls in the next
    // call.
    const Case cases[] = {{64, 0, nan, false},  {64, 63, inf, true},  {64, 17, -inf, false},
                          {46, 30, nan, true},  {256, 200, inf, false}, {6, 1, -inf, true},
                          {128, 64, nan, false}, {2, 0, inf, true}};
    Sc55Resampler four_lane;
    sc55_resampler_design(&four_lane);
    sc55_resampler_design(&resampler_);
    const Stereo quiet = sine(256, 3000.0, 0.25);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " at " << c.at << ": " << c.value);
        Stereo in{std::vector<float>(quiet.left.begin(), quiet.left.begin() + c.count),
                  std::vector<float>(quiet.right.begin(), quiet.right.begin() + c.count)};
        (c.right ? in.right : in.left)[size_t(c.at)] = c.value;
        // Each case, then a clean run after it: a value the history keeps reaches the next call's first sums.
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<int16_t> fastest(size_t(c.count) * 3 + 6, 7);
            std::vector<int16_t> lanes(fastest);
            sc55_resample_2_to_3(&resampler_, in.left.data(), in.right.data(), c.count, fastest.data());
            sc55_resample_2_to_3(&four_lane, in.left.data(), in.right.data(), c.count, lanes.data(),
                                 Sc55ResamplerPath::FourLane);
            ASSERT_EQ(fastest, lanes) << pass;
            in = {std::vector<float>(quiet.left.begin(), quiet.left.begin() + c.count),
                  std::vector<float>(quiet.right.begin(), quiet.right.begin() + c.count)};
        }
    }
}

// A sine's amplitude is its rms times the square root of 2. The level may be off by half a percent
// of full scale and the frequency by 0.2 Hz.
TEST_F(Sc55ResamplerTest, OneKilohertzSineKeepsItsFrequencyAndLevel) {
    const std::vector<int16_t> out = run(sine(3200, 1000.0, 0.5));
    const std::vector<double> left = channel(out, 0, 96);
    EXPECT_NEAR(sc55test::zero_crossing_frequency(left, 48000.0), 1000.0, 0.2);
    EXPECT_NEAR(sc55test::rms(left) * std::sqrt(2.0), 0.5 * 32767, 0.005 * 32767);
}

TEST_F(Sc55ResamplerTest, RejectsImagesAboveSixteenKilohertz) {
    // A tone f at 32000 Hz has images at 32000 - f and 32000 + f after the threefold stuffing; at 48000 Hz
    // they land (folded) at 48000 - (32000 - f) or 32000 - f, and at 16000 - f.
    for (double f : {1000.0, 4000.0, 12000.0}) {
        SCOPED_TRACE(f);
        sc55_resampler_design(&resampler_);
        const std::vector<int16_t> out = run(sine(3520, f, 0.5));
        const std::vector<double> left = channel(out, 0, 480);
        // 4800 frames are a tenth of a second, in which these tones and their images complete
        // whole periods, so the strong tone does not leak into the measurement of a weak image.
        ASSERT_EQ(left.size(), 4800u);
        const double tone = sc55test::tone_amplitude(left, f, 48000.0);
        // For 1000 Hz the lower image is at 31000 Hz, above half the output rate, and folds to
        // 17000 Hz. For 12000 Hz it is at 20000 Hz and stays there. The upper image always folds:
        // 33000 Hz becomes 15000 Hz.
        const double lower = 32000.0 - f > 24000.0 ? 16000.0 + f : 32000.0 - f;
        const double upper = 16000.0 - f;
        EXPECT_GT(tone, 0.45 * 32767);
        EXPECT_LT(20 * std::log10(sc55test::tone_amplitude(left, lower, 48000.0) / tone), -50.0);
        EXPECT_LT(20 * std::log10(sc55test::tone_amplitude(left, upper, 48000.0) / tone), -50.0);
    }
}

}  // namespace
