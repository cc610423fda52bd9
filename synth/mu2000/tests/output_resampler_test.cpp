// The 44.1 to 48 kHz output resampler: levels, conversion, pull pattern and frequency response.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <vector>

#include "synth/mu2000/engine/output_resampler.hpp"
#include "synth/mu2000/native_fx/block_lanes_wide.hpp"
#include "test_kit/signal_measures.hpp"

namespace smu2000 {
namespace {

class OutputResampler : public ::testing::Test {
protected:
    OutputResampler() { mu2000_resampler_init(*resampler_); }

    // Runs output frames with a source that yields input(frame index) on both channels (right negated).
    template <class F>
    std::vector<int16_t> run(int32_t frames, F input) {
        std::vector<int16_t> out(size_t(frames) * 2);
        for (int32_t i = 0; i < frames; ++i) {
            resampler_->run(
                [&](float* pairs, int32_t count) {
                    for (int32_t k = 0; k < count; ++k, ++pulled_) {
                        pairs[2 * k] = input(pulled_);
                        pairs[2 * k + 1] = -pairs[2 * k];
                    }
                },
                out.data() + 2 * i);
        }
        return out;
    }

    std::unique_ptr<mu2000_resampler> resampler_ = std::make_unique<mu2000_resampler>();
    int64_t pulled_ = 0;
};

TEST_F(OutputResampler, EveryPhaseHasUnitDcGain) {
    for (const auto& phase : resampler_->coefficients) {
        double sum = 0;
        for (float c : phase) sum += c;
        EXPECT_NEAR(sum, 1.0, 1e-6);
    }
}

TEST_F(OutputResampler, ConstantLevelsSettleAndConvert) {
    struct level_case {
        float in;
        int16_t left, right;
    };
    const level_case cases[] = {
        {0.25f, 8192, -8192}, {1.0f, 32767, -32767}, {1.0001f, 32767, -32768}, {0.0f, 0, 0}};
    for (const level_case& c : cases) {
        SCOPED_TRACE(c.in);
        mu2000_resampler_init(*resampler_);
        const auto out = run(200, [&](int64_t) { return c.in; });
        for (size_t i = 2 * 40; i < out.size(); i += 2) {
            ASSERT_EQ(out[i], c.left);
            ASSERT_EQ(out[i + 1], c.right);
        }
    }
}

TEST_F(OutputResampler, SilenceGivesExactZerosFromTheFirstFrame) {
    for (int16_t s : run(500, [](int64_t) { return 0.0f; })) ASSERT_EQ(s, 0);
}

TEST_F(OutputResampler, PullsOneHundredFortySevenInputsPerOneHundredSixtyOutputs) {
    run(1, [](int64_t) { return 0.0f; });
    EXPECT_EQ(pulled_, 1);
    run(159, [](int64_t) { return 0.0f; });
    EXPECT_EQ(pulled_, 147);
    for (int32_t call = 0; call < 50; ++call) {
        const int64_t before = pulled_;
        run(96, [](int64_t) { return 0.0f; });
        EXPECT_TRUE(pulled_ - before == 88 || pulled_ - before == 89) << pulled_ - before;
    }
}

// Level in dB, relative to full scale, of the component at hz in `count` left-channel output frames from `first`.
double level_db(const std::vector<int16_t>& out, size_t first, size_t count, double hz) {
    std::vector<double> left(count);
    for (size_t n = 0; n < count; ++n) left[n] = double(out[2 * (first + n)]) / 32767.0;
    return 20 * std::log10(test_kit::toneAmplitude(left, hz, 48000.0));
}

TEST_F(OutputResampler, AOneKilohertzSineKeepsItsFrequency) {
    const double amplitude = 0.5;
    const auto out = run(48000, [&](int64_t n) { return float(amplitude * std::sin(2 * std::numbers::pi * 1000.0 * double(n) / 44100.0)); });
    // Rising zero crossings over the second after the filter has filled.
    std::vector<int32_t> left;
    for (size_t i = 1000; i < 48000; ++i) left.push_back(out[2 * i]);
    const double hz = test_kit::zeroCrossingFrequency(left, 48000.0);
    EXPECT_NEAR(hz, 1000.0, 0.01);
    EXPECT_NEAR(level_db(out, 4000, 9600, 1000.0), 20 * std::log10(amplitude), 0.03);
}

TEST_F(OutputResampler, PassesTheAudioBandAndKeepsImagesDown) {
    // A 5,120-tap Hamming-windowed sinc at 7.056 MHz with a 19 kHz cut-off: flat within the window's ripple
    // (about 0.02 dB) far below the cut-off, half
    // amplitude at it, and images of an audio tone (at 44.1 kHz - f) attenuated by the window's side lobes.
    struct response_point {
        double hz;
        double expected_db;
        double tolerance_db;
    };
    const response_point points[] = {{100, 0, 0.03},   {1000, 0, 0.03},  {5000, 0, 0.03}, {10000, 0, 0.03},
                                     {15000, 0, 0.1},  {19000, -6.02, 0.3}};
    const double amplitude = 0.5;
    const double reference = 20 * std::log10(amplitude);
    for (const response_point& p : points) {
        SCOPED_TRACE(p.hz);
        mu2000_resampler_init(*resampler_);
        pulled_ = 0;
        const auto out = run(12000, [&](int64_t n) {
            return float(amplitude * std::sin(2 * std::numbers::pi * p.hz * double(n) / 44100.0));
        });
        const double db = level_db(out, 2000, 9600, p.hz) - reference;
        const double image = level_db(out, 2000, 9600, 48000.0 - (44100.0 - p.hz)) - reference;
        std::printf("resampler %6.0f Hz: %+7.3f dB, image at %6.0f Hz %+7.1f dB\n", p.hz, db,
                    48000.0 - (44100.0 - p.hz), image);
        EXPECT_NEAR(db, p.expected_db, p.tolerance_db);
        if (p.hz <= 15000) {
            EXPECT_LT(image, -50.0);
        }
    }
    for (double hz : {20000.0, 21000.0, 22000.0}) {
        mu2000_resampler_init(*resampler_);
        pulled_ = 0;
        const auto out = run(12000, [&](int64_t n) {
            return float(amplitude * std::sin(2 * std::numbers::pi * hz * double(n) / 44100.0));
        });
        std::printf("resampler %6.0f Hz: %+7.3f dB, image at %6.0f Hz %+7.1f dB\n", hz,
                    level_db(out, 2000, 9600, hz) - reference, 44100.0 - hz + 0.0,
                    level_db(out, 2000, 9600, 44100.0 - hz) - reference);
    }
}

// The newest-first tap sum of one channel in float, converted with nearest-even rounding, clipping at full scale
// and NaN giving 0: what each output sample must be, however many frames the filter takes at a time.
int16_t direct_sample(const mu2000_resampler& r, int32_t phase, const std::vector<float>& input, int64_t newest) {
    float sum = 0.0f;
    for (int32_t k = 0; k < resampler_taps; ++k) {
        const float x = newest - k >= 0 ? input[size_t(newest - k)] : 0.0f;
        sum += r.coefficients[size_t(phase)][size_t(k)] * x;
    }
    const float y = sum * 32767.0f;
    if (y >= 32767.0f) return 32767;
    if (y <= -32768.0f) return -32768;
    if (std::isnan(y)) return 0;
    return int16_t(std::nearbyint(y));
}

TEST_F(OutputResampler, RenderedRunsMatchTheDirectTapSumOverAnyCallLengths) {
    struct signal_case {
        const char* name;
        float (*left)(int64_t);
    };
    // Loud enough to clip, with NaN and infinities mid-run, values landing on half steps, and a quiet sine.
    const signal_case signals[] = {
        {"clipping noise", [](int64_t n) { return float(int32_t((n * 2654435761u) >> 8 & 0xFFFF) - 32768) / 9000.0f; }},
        {"nan and infinities", [](int64_t n) {
             if (n % 211 == 7) return std::nanf("");
             if (n % 307 == 11) return n % 2 == 0 ? INFINITY : -INFINITY;
             return float(std::sin(double(n) * 0.37));
         }},
        {"half steps", [](int64_t n) { return float(int32_t(n % 64) - 32) * (0.5f / 32767.0f); }},
        {"quiet sine", [](int64_t n) { return float(1e-3 * std::sin(double(n) * 0.05)); }},
    };
    // Odd and even lengths, so that pairs and fours start on every phase, with and without a new input between
    // their frames; once four frames at a time where the processor allows it, once two at a time. The six rounds
    // take some 8,100 inputs, so the held inputs move back to the start of their run many times, amid calls of every
    // length, and a call longer than the held run takes its groups of four in several goes. Each call pulls the
    // inputs up to the newest its last frame reads and none past it.
    const int32_t call_lengths[] = {1, 2, 3, 96, 5, 97, 160, 7, 1, 64, 33, 6, 4, 1001};
    for (const bool pairs_only : {false, true}) {
        for (const signal_case& signal : signals) {
            SCOPED_TRACE(::testing::Message() << signal.name << (pairs_only ? ", two at a time" : ""));
            native_fx::baseline_block_lanes = pairs_only;
            mu2000_resampler_init(*resampler_);
            std::vector<float> input;
            std::vector<int16_t> out;
            for (int32_t round = 0; round < 6; ++round) {
                for (int32_t length : call_lengths) {
                    std::vector<int16_t> chunk(size_t(length) * 2);
                    resampler_->render(
                        [&](float* pairs, int32_t count) {
                            for (int32_t k = 0; k < count; ++k) {
                                const float l = signal.left(int64_t(input.size()));
                                pairs[2 * k] = l;
                                pairs[2 * k + 1] = -0.75f * l;
                                input.push_back(l);
                            }
                        },
                        chunk.data(), length);
                    out.insert(out.end(), chunk.begin(), chunk.end());
                    const auto last_frame = int64_t(out.size() / 2) - 1;
                    ASSERT_EQ(int64_t(input.size()), 147 * last_frame / 160 + 1) << "after frame " << last_frame;
                }
            }
            native_fx::baseline_block_lanes = false;
            std::vector<float> right(input.size());
            for (size_t n = 0; n < input.size(); ++n) right[n] = -0.75f * input[n];
            // Output frame i has phase 147 i mod 160 and its newest input is frame floor(147 i / 160).
            for (size_t i = 0; i < out.size() / 2; ++i) {
                const auto phase = int32_t((147 * int64_t(i)) % 160);
                const int64_t newest = 147 * int64_t(i) / 160;
                ASSERT_EQ(out[2 * i], direct_sample(*resampler_, phase, input, newest)) << "frame " << i;
                ASSERT_EQ(out[2 * i + 1], direct_sample(*resampler_, phase, right, newest)) << "frame " << i;
            }
        }
    }
}

}  // namespace
}  // namespace smu2000
