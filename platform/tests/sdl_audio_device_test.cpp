// The SDL audio output, on SDL's dummy driver, which consumes what is queued at the device's rate.

#include "platform/sdl_audio_device.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace platform {
namespace {

class AudioDevice : public ::testing::Test {
protected:
    void SetUp() override { setenv("SDL_AUDIODRIVER", "dummy", 1); }
};

TEST_F(AudioDevice, QueuedFramesArePlayedAway) {
    SdlAudioDevice device;
    uint32_t bufferFrames = 0;
    ASSERT_TRUE(device.open(bufferFrames));
    ASSERT_GT(bufferFrames, 0u);
    const std::vector<int32_t> samples(2 * bufferFrames, 0x100000);
    ASSERT_TRUE(device.write(samples.data(), bufferFrames));
    uint32_t queued = 0;
    ASSERT_TRUE(device.queued_frames(queued));
    EXPECT_EQ(queued, bufferFrames);
    ASSERT_TRUE(device.start());
    // wait returns once half the buffer has played, or gives up after its timeout.
    for (int turn = 0; turn < 20 && queued >= bufferFrames / 2; ++turn) {
        device.wait(100);
        ASSERT_TRUE(device.queued_frames(queued));
    }
    EXPECT_LT(queued, bufferFrames / 2);
}

TEST_F(AudioDevice, AClosedDeviceRefusesEverything) {
    SdlAudioDevice device;
    uint32_t frames = 0;
    EXPECT_FALSE(device.queued_frames(frames));
    const int32_t samples[2] = {0, 0};
    EXPECT_FALSE(device.write(samples, 1));
    EXPECT_FALSE(device.start());
    ASSERT_TRUE(device.open(frames));
    device.close();
    EXPECT_FALSE(device.queued_frames(frames));
}

}  // namespace
}  // namespace platform
