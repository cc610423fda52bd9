#include "host/emulation_thread.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "host/frame_slots.hpp"
#include "host/job_queue.hpp"
#include "host/machine_functions.hpp"
#include "host/platform_helpers.hpp"
#include "host/tests/machine_folder.hpp"
#include "machine/picoseconds.hpp"

namespace mac {
namespace {

using test::MachineFolder;
using test::read_bytes;
using test::signed_sram;

// The X68000's 31 kHz modes show 55.46 frames a second.
constexpr double kFrameRate = 55.46;
constexpr uint64_t kFramePs = static_cast<uint64_t>(1e12 / kFrameRate);
constexpr uint64_t kSampleRate = 48000;

// Until the machine's own video and sound devices do it, an event of the test ends each frame at 55.46 Hz and
// hands the machine's audio sink the silence the frame lasted, as the sound chips would. It also notes the wall
// time of every frame's end.
class FrameSource {
public:
    explicit FrameSource(x68k::Machine& machine) : machine_(machine) {
        endTimes.reserve(2048);
        slot_ = machine.scheduler().addSlot(&FrameSource::frameEnd, this);
        machine.scheduler().schedule(slot_, machine.scheduler().currentTime() + kFramePs, 0);
    }

    std::vector<uint64_t> endTimes;

private:
    static void frameEnd(void* context, int32_t, int32_t slot) {
        auto* self = static_cast<FrameSource*>(context);
        x68k::Machine& machine = self->machine_;
        const uint64_t now = machine.scheduler().currentTime();
        const uint64_t due = x68k::mulDiv(now, kSampleRate, x68k::kPsPerSecond);
        const int32_t frames = static_cast<int32_t>(std::min<uint64_t>(due - self->samplesSent_, kSilenceFrames));
        self->samplesSent_ += static_cast<uint64_t>(frames);
        machine.host()->audio_out(self->silence_.data(), frames);
        machine.endFrame();
        if (self->endTimes.size() < self->endTimes.capacity()) self->endTimes.push_back(steady_clock_us());
        machine.scheduler().schedule(slot, now + kFramePs, 0);
    }

    static constexpr uint64_t kSilenceFrames = 2048;
    x68k::Machine& machine_;
    int32_t slot_ = -1;
    uint64_t samplesSent_ = 0;
    std::vector<int16_t> silence_ = std::vector<int16_t>(2 * kSilenceFrames, 0);
};

class EmulationThread : public MachineFolder {
protected:
    void TearDown() override { stop_machine_thread(); }
};

TEST_F(EmulationThread, JobsPostedBeforeTheStartRunAtTheFirstFrameAndTheStopRunsTheRest) {
    init(signed_sram(2));
    FrameSource source(machine);
    std::vector<uint32_t> framesAtJob;
    std::atomic<bool> firstJobRan{false};
    post_job([&] {
        EmulationStats stats{};
        emulation_stats(stats);
        framesAtJob.push_back(stats.frameCount);
        x68k_sram_write(0x40, 0xA5);
        firstJobRan.store(true);
    });
    EmulationStats before{};
    emulation_stats(before);
    start_machine_thread();
    start_machine_thread();  // a second start does nothing
    while (!firstJobRan.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    post_job([&] { framesAtJob.push_back(0xFFFFFFFF); });
    stop_machine_thread();
    stop_machine_thread();
    ASSERT_EQ(framesAtJob.size(), 2u);
    EXPECT_EQ(framesAtJob[0], before.frameCount);  // ran before the thread's first frame
    // The machine wrote its changed SRAM back at the stop.
    const std::vector<uint8_t> sram = read_bytes(folder.file("sram.dat"));
    ASSERT_EQ(sram.size(), 16384u);
    EXPECT_EQ(sram[0x40], 0xA5);
    // After the stop, posted jobs wait for the next start.
    bool ran = false;
    post_job([&] { ran = true; });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(ran);
    drain_jobs();
}

TEST_F(EmulationThread, FramesArePublishedInOrder) {
    init();
    FrameSource source(machine);
    start_machine_thread();
    std::vector<uint8_t> pixels(FrameSlot::kPixelBytes);
    UiFrame frame{pixels.data(), 0, 0, 0, 0};
    int32_t last = 0;
    int taken = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (taken < 5 && std::chrono::steady_clock::now() < until) {
        if (take_latest_frame(frame) == 1) {
            EXPECT_GT(frame.sequence, last);
            last = frame.sequence;
            ++taken;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop_machine_thread();
    EXPECT_EQ(taken, 5);
    EXPECT_GT(frame.width, 0);
    EXPECT_GT(frame.height, 0);
}

// The frame rate between the 10th and the last frame end of a run. A run in which the thread was held up for
// longer than the pacing catches up (100 ms) measures the host's load, not the pacing, and does not count.
struct RateRun {
    double rate = 0;
    bool disturbed = false;
};

RateRun measure(const std::vector<uint64_t>& endTimes) {
    RateRun run;
    constexpr std::size_t kWarmUp = 10;
    if (endTimes.size() < kWarmUp + 50) {
        run.disturbed = true;
        return run;
    }
    for (std::size_t i = kWarmUp + 1; i < endTimes.size(); ++i) {
        if (endTimes[i] - endTimes[i - 1] > 100000 + 18000) run.disturbed = true;
    }
    const double seconds = static_cast<double>(endTimes.back() - endTimes[kWarmUp]) / 1e6;
    run.rate = static_cast<double>(endTimes.size() - 1 - kWarmUp) / seconds;
    return run;
}

TEST_F(EmulationThread, WithoutAnAudioDeviceTheWallClockPacesTheFrames) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        init();
        FrameSource source(machine);
        start_machine_thread();
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        stop_machine_thread();
        const RateRun run = measure(source.endTimes);
        std::printf("attempt %d: %zu frames, %.3f frames a second%s\n", attempt, source.endTimes.size(), run.rate,
                    run.disturbed ? " (held up by the host, not counted)" : "");
        if (run.disturbed) continue;
        EXPECT_NEAR(run.rate, kFrameRate, kFrameRate * 0.01);
        return;
    }
    GTEST_SKIP() << "the host held the emulation thread up in every run";
}

TEST_F(EmulationThread, TurboBlocksAreDroppedWithoutWaiting) {
    init();
    const std::vector<int16_t> block(2 * 4800, 0);  // 100 ms of sound
    const auto start = std::chrono::steady_clock::now();
    set_turbo(1);
    for (int i = 0; i < 20; ++i) on_audio_samples(block.data(), 4800);
    set_turbo(0);
    // Two seconds of sound, none of it waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // Once the pacing's last deadline lies well behind, the next block is due its own length from now.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const auto paced = std::chrono::steady_clock::now();
    on_audio_samples(block.data(), 4800);
    EXPECT_GE(std::chrono::steady_clock::now() - paced, std::chrono::milliseconds(99));
}

}  // namespace
}  // namespace mac
