/*
 * Checks the loop that renders engine samples at 32 kHz in blocks of 32 and draws output frames
 * from them at 48 kHz. The module tests send MIDI, render frames, then read the module's counters,
 * silence flag and converter history. One of them also schedules events and runs blocks by hand,
 * to see the state between two blocks. The sample conversion and rendering with no module need no
 * fixture.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "test_kit/signal_measures.hpp"
#include "synth/cm64/cm64_panel.hpp"
#include "synth/cm64/tests/kit/cm64_module_fixture.hpp"

namespace {

class Cm64BlockLoop : public cm64_test::ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        ASSERT_TRUE(create(cm64_kit::cm32l_files())) << message_;
    }
};

// 96 frames use 64 engine samples, two blocks of 32. The first call runs one block more and that
// lead stays: after ten calls the clock is at 96 + 64 x 9 = 672, while 960 frames account for 640.
TEST_F(Cm64BlockLoop, A96FrameCallRunsThreeBlocksFirstAndTwoInSteadyState) {
    render(96);
    EXPECT_EQ(module().engine_clock, 96u);
    for (int call = 2; call <= 10; ++call) {
        render(96);
        EXPECT_EQ(module().engine_clock, 96u + 64u * uint64_t(call - 1));
    }
    EXPECT_EQ(module().frames_out, 960u);
}

// 0.0001 comes to 1.64 and must give 1, where rounding would give 2; 2.0 comes to 32844.8 and must
// stop at 32767 instead of wrapping.
TEST(Cm64OutputSample, ValuesSaturateAndTruncateTowardZero) {
    struct Case {
        float value;
        int16_t sample;
    };
    // value x 0.501187 x 32767, worked out by hand.
    const Case cases[] = {{2.0f, 32767}, {-2.0f, -32768}, {0.0001f, 1},     {-0.0001f, -1},
                          {0.5f, 8211},  {-0.5f, -8211},  {1.9953f, 32767}, {0.0f, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(cm64_output_sample(c.value), c.sample);
    }
}

TEST_F(Cm64BlockLoop, KeysSoundAtEqualTemperamentFromA440) {
    render(9600);
    for (uint8_t key : {45, 57, 69, 76, 81}) {
        SCOPED_TRACE(int(key));
        send({0x91, key, 100});
        const cm64_test::Stereo out = render(48000);
        send({0x81, key, 0});
        render(9600);
        const double expected = 440.0 * std::pow(2.0, (int(key) - 69) / 12.0);
        // The first 4800 frames (0.1 s) are left out so that the attack does not disturb the
        // frequency measurement.
        const std::vector<double> held(out.left.begin() + 4800, out.left.end());
        const double f = test_kit::zeroCrossingFrequency(held, 48000.0);
        EXPECT_NEAR(1200.0 * std::log2(f / expected), 0.0, 3.0) << f;
    }
}

TEST_F(Cm64BlockLoop, AfterANoteTheOutputTurnsToExactZerosAndANewNoteWakesItInItsBlock) {
    render(9600);
    send({0x91, 69, 100});
    render(9600);
    send({0x81, 69, 0});
    // The release fades; then 177 quiet engine samples (the filter's length and a block) make the loop silent.
    size_t calls = 0;
    // 2000 calls are 4 s of output, a bound that ends the loop if the release never fades.
    while (module().silent == 0 && calls < 2000) {
        render(96);
        ++calls;
    }
    ASSERT_EQ(module().silent, 1u);
    EXPECT_GE(module().silent_count, module().silent_limit);
    const cm64_test::Stereo quiet = render(960);
    for (size_t i = 0; i < quiet.left.size(); ++i) {
        ASSERT_EQ(quiet.left[i], 0.0f);
        ASSERT_EQ(quiet.right[i], 0.0f);
    }
    EXPECT_TRUE(module().converter.history.size() >= 2 * 144u);
    for (float v : module().converter.history) ASSERT_EQ(v, 0.0f);

    send({0x91, 69, 100});
    // Scheduled by hand because render() may run several blocks and hide which one woke the loop.
    cm64_schedule_events(module(), 96);
    auto heard = [&] {
        for (uint32_t i = 0; i < kCm64BlockSamples; ++i)
            if (std::fabs(module().out_left[i]) >= kCm64OutputSilence) return true;
        return false;
    };
    int blocks = 0;
    do {
        cm64_render_block(module());
    } while (!heard() && ++blocks < 40);
    ASSERT_TRUE(heard());
    EXPECT_EQ(module().silent, 0u);  // cleared before this block's samples went to the converter
    const std::vector<float>& input = module().converter.history;
    // The history is interleaved, so size - 2 is the left sample of the newest frame.
    EXPECT_NE(input[input.size() - 2], 0.0f);
    const cm64_test::Stereo sound = render(4800);
    float loudest = 0;
    for (float v : sound.left) loudest = std::max(loudest, std::fabs(v));
    EXPECT_GT(loudest, 1000.0f);
}

TEST(Cm64RenderWithoutModule, WritesZeroFramesAndNothingBeyond) {
    cm64_destroy();
    int16_t frames[2 * 100];
    // The pattern fills four frames more than are rendered, so a write past the 96th shows.
    std::memset(frames, 0x55, sizeof frames);
    cm64_render(frames, 96);
    for (int i = 0; i < 2 * 96; ++i) ASSERT_EQ(frames[i], 0);
    for (int i = 2 * 96; i < 2 * 100; ++i) ASSERT_EQ(frames[i], 0x5555);
    mac::PanelDisplay display{};
    EXPECT_FALSE(cm64_panel_state(&display, 1000));
}

}  // namespace
