/*
 * Runs the real audio thread against a fake device that records what it is given and can be made
 * absent, failing or replaced. The fixture installs the device before a test starts the thread.
 * Since the thread works on its own schedule, the tests poll its state up to a time limit instead
 * of expecting results at once.
 */
#include "host/audio/audio_output.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "host/tests/kit/fake_audio_device.hpp"

namespace mac {
namespace {

using test::FakeDevice;

using Clock = std::chrono::steady_clock;

// The deadline is looked at only after the condition has failed, so the condition is tested at
// least once however short the limit.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class AudioOutput : public ::testing::Test {
protected:
    void SetUp() override { set_audio_device(&device); }
    void TearDown() override {
        // The thread must stop first, because it may still be using the device that belongs to
        // this fixture.
        audio_thread_stop();
        set_audio_device(nullptr);
    }
    FakeDevice device;
};

TEST_F(AudioOutput, OpeningRaisesTheTargetAndPlaysTheMachineRingWidened) {
    ASSERT_TRUE(audio_thread_start());
    EXPECT_TRUE(audio_thread_start()) << "a second start finds the thread running";
    EXPECT_TRUE(audio_running());
    EXPECT_GE(audio_target_fill(), 2 * FakeDevice::kBuffer + 512);
    const std::vector<StereoFrame> tone(200, StereoFrame{100, -100});
    machine_audio_ring().write(tone.data(), 200);
    ASSERT_TRUE(eventually([&] {
        const std::vector<int32_t> played = device.played();
        // Silence can surround the tone, so matching samples are counted. The left channel alone
        // holds 100 * 65536, once for each of the 200 frames.
        return std::count(played.begin(), played.end(), 100 * 65536) == 200;
    }));
    const std::vector<int32_t> played = device.played();
    const auto first = std::find(played.begin(), played.end(), 100 * 65536);
    // Samples are interleaved, so the one after a left sample is the right sample of the same
    // frame.
    EXPECT_EQ(*(first + 1), -100 * 65536);
    EXPECT_EQ(std::count(played.begin(), played.end(), -100 * 65536), 200);
}

TEST_F(AudioOutput, TheDeviceIsKeptFedAtItsOwnPace) {
    ASSERT_TRUE(audio_thread_start());
    const size_t before = device.played().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The device records two samples a frame; the nominal count is 48000 * 0.2 = 9600 frames.
    const size_t frames = (device.played().size() - before) / 2;
    // 200 ms at 48000 Hz, give or take the scheduling of a loaded machine.
    EXPECT_GT(frames, 7000u);
    EXPECT_LT(frames, 14000u);
}

TEST_F(AudioOutput, WithoutADeviceTheThreadKeepsTryingEvery500Ms) {
    device.present_ = false;
    EXPECT_FALSE(audio_thread_start());
    EXPECT_FALSE(audio_running());
    // With tries 500 ms apart the third comes about 1000 ms after the first, which leaves half the
    // limit as slack.
    EXPECT_TRUE(eventually([&] { return device.opens_ >= 3; }, std::chrono::milliseconds(2000)));
    EXPECT_FALSE(audio_running());
    device.present_ = true;
    EXPECT_TRUE(eventually([] { return audio_running(); }, std::chrono::milliseconds(2000)));
}

TEST_F(AudioOutput, AFailingDeviceIsClosedAndReopenedLater) {
    ASSERT_TRUE(audio_thread_start());
    device.failing_ = true;
    ASSERT_TRUE(eventually([] { return !audio_running(); }));
    const auto closed_at = Clock::now();
    device.failing_ = false;
    ASSERT_TRUE(eventually([] { return audio_running(); }));
    // The close is noticed a little after it happens, so the bound sits below the 500 ms retry
    // interval.
    EXPECT_GE(Clock::now() - closed_at, std::chrono::milliseconds(400));
}

TEST_F(AudioOutput, AChangeOfTheDefaultOutputReopensWithinATurn) {
    ASSERT_TRUE(audio_thread_start());
    const int opens = device.opens_;
    device.default_changed_ = true;
    // The 300 ms limit is shorter than the retry interval, so a reopening that waited for the next
    // retry would fail here.
    EXPECT_TRUE(eventually([&] { return device.opens_ == opens + 1; }, std::chrono::milliseconds(300)));
    EXPECT_TRUE(eventually([] { return audio_running(); }, std::chrono::milliseconds(300)));
    EXPECT_EQ(device.opens_, opens + 1);
}

}  // namespace
}  // namespace mac
