#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "host/audio/audio_output.hpp"
#include "host/emulation_thread.hpp"
#include "host/tests/fake_audio_device.hpp"
#include "host/tests/machine_folder.hpp"

namespace mac {
namespace {

using Clock = std::chrono::steady_clock;
using test::FakeDevice;

// The CRT controller's reset timing is the 31 kHz 768 x 512 mode: 55.46 frames a second.
constexpr double kFrameRate = 55.46;
constexpr uint64_t kBlockPs = 10'000'000'000;
constexpr int32_t kBlockFrames = 480;
constexpr int16_t kLevel = 1000;

// The machine has no sound chips to do it, so an event of the test hands the audio sink a steady level for
// every 10 ms of machine time, as the chips would.
class LevelSource {
public:
    explicit LevelSource(x68k::Machine& machine) : machine_(machine) {
        const int32_t slot = machine.scheduler().addSlot(&LevelSource::block, this);
        machine.scheduler().schedule(slot, machine.scheduler().currentTime() + kBlockPs, 0);
    }

private:
    static void block(void* context, int32_t, int32_t slot) {
        auto* self = static_cast<LevelSource*>(context);
        self->machine_.host()->audio_out(self->samples_.data(), kBlockFrames);
        self->machine_.scheduler().schedule(slot, self->machine_.scheduler().currentTime() + kBlockPs, 0);
    }

    x68k::Machine& machine_;
    std::vector<int16_t> samples_ = std::vector<int16_t>(2 * kBlockFrames, kLevel);
};

uint32_t frames_run() {
    EmulationStats stats{};
    emulation_stats(stats);
    return stats.frameCount;
}

class AudioPacing : public test::MachineFolder {
protected:
    void SetUp() override {
        MachineFolder::SetUp();
        set_audio_device(&device);
    }
    void TearDown() override {
        stop_machine_thread();
        set_audio_device(nullptr);
    }
    FakeDevice device;
};

// Frames per wall second over the given time once the device plays; runs held up by a loaded host are retried.
double paced_rate(std::chrono::milliseconds length) {
    const uint32_t first = frames_run();
    const auto start = Clock::now();
    std::this_thread::sleep_for(length);
    return (frames_run() - first) / std::chrono::duration<double>(Clock::now() - start).count();
}

TEST_F(AudioPacing, TheDevicePacesTheMachineThroughItsRing) {
    init();
    LevelSource source(machine);
    start_machine_thread();
    EXPECT_TRUE(audio_running());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the rings fill to the target
    double rate = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        rate = paced_rate(std::chrono::milliseconds(2000));
        std::printf("attempt %d: %.3f frames a second\n", attempt, rate);
        if (std::abs(rate - kFrameRate) < kFrameRate * 0.02) break;
    }
    EXPECT_NEAR(rate, kFrameRate, kFrameRate * 0.02);
    EmulationStats stats{};
    emulation_stats(stats);
    EXPECT_LE(stats.machineRingFill, audio_target_fill() + kBlockFrames);
    const std::vector<int32_t> played = device.played();
    EXPECT_GT(std::count(played.begin(), played.end(), kLevel * 65536), 48000) << "the machine's level was heard";
    stop_machine_thread();
}

TEST_F(AudioPacing, ADeviceThatFailsWhileTheMachineWaitsHandsThePaceToTheWallClock) {
    init();
    LevelSource source(machine);
    start_machine_thread();
    EXPECT_TRUE(audio_running());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    device.failing_ = true;
    device.present_ = false;
    const uint32_t before = frames_run();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(audio_running());
    EXPECT_GT(frames_run(), before + 10) << "the machine goes on without the device";
    stop_machine_thread();
}

}  // namespace
}  // namespace mac
