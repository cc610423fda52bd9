#include "host/emulation/emulation_thread.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "host/audio/audio_output.hpp"
#include "host/control_api/control_api.hpp"
#include "host/control_api/job_queue.hpp"
#include "host/emulation/frame_slots.hpp"
#include "host/machine_api/machine_functions.hpp"
#include "host/platform_helpers.hpp"
#include "host/tests/kit/fake_audio_device.hpp"
#include "host/tests/kit/machine_folder.hpp"

namespace mac {
namespace {

using test::MachineFolder;
using test::read_bytes;
using test::signed_sram;

// The CRT controller's reset timing is the 31 kHz 768 x 512 mode: 55.46 frames a second. The machine's sound
// mix hands the audio sink 48000 frames of sound a second of machine time, which is what the pacing times.
constexpr double kFrameRate = 55.46;

uint32_t frames_run() {
    EmulationStats stats{};
    emulation_stats(stats);
    return stats.frameCount;
}

class EmulationThread : public MachineFolder {
protected:
    void TearDown() override { stop_machine_thread(); }
};

TEST_F(EmulationThread, JobsPostedBeforeTheStartRunAtTheFirstFrameAndTheStopRunsTheRest) {
    init(signed_sram(2));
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

// Frames per wall second, timed from the moments the frame count steps, watched every millisecond. The pacing
// catches up a lag of up to 100 ms by running faster, so a run in which the emulation thread was held up (a step
// more than 50 ms after the one before) would show the host's load, not the pacing; so would a run in which the
// machine needed more than half of the wall time (a slow build or a loaded host). Such runs do not count.
struct RateRun {
    double rate = 0;
    bool heldUp = false;
    double cpuShare = 0;
};

double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

RateRun measure_rate(std::chrono::milliseconds length) {
    using Clock = std::chrono::steady_clock;
    RateRun run;
    const auto wait_for_step = [&run](uint32_t from, Clock::time_point since) {
        while (frames_run() == from) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const Clock::time_point now = Clock::now();
        if (now - since > std::chrono::milliseconds(50)) run.heldUp = true;
        return std::make_pair(frames_run(), now);
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // settle
    const double cpuStart = cpu_seconds();
    const auto [firstCount, firstTime] = wait_for_step(frames_run(), Clock::now());
    const Clock::time_point until = firstTime + length;
    uint32_t count = firstCount;
    Clock::time_point time = firstTime;
    while (time < until) std::tie(count, time) = wait_for_step(count, time);
    const double seconds = std::chrono::duration<double>(time - firstTime).count();
    run.rate = static_cast<double>(count - firstCount) / seconds;
    run.cpuShare = (cpu_seconds() - cpuStart) / seconds;
    return run;
}

TEST_F(EmulationThread, WithoutAnAudioDeviceTheWallClockPacesTheFrames) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "under ThreadSanitizer the machine needs most of the wall time, so its pace cannot be judged";
#endif
    for (int attempt = 0; attempt < 3; ++attempt) {
        init();
        start_machine_thread();
        const RateRun run = measure_rate(std::chrono::milliseconds(4000));
        stop_machine_thread();
        const bool counts = !run.heldUp && run.cpuShare <= 0.5;
        std::printf("attempt %d: %.3f frames a second, %.0f%% of a processor%s\n", attempt, run.rate,
                    run.cpuShare * 100, counts ? "" : " (the host held the machine up: not counted)");
        if (!counts) continue;
        EXPECT_NEAR(run.rate, kFrameRate, kFrameRate * 0.01);
        return;
    }
    GTEST_SKIP() << "the host held the machine up in every run";
}

// With a device playing, the machine waits by the fill of its ring, so the device's own clock sets the pace.
TEST_F(EmulationThread, AnAudioDevicePacesTheFramesThroughTheMachineRing) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "under ThreadSanitizer the machine needs most of the wall time, so its pace cannot be judged";
#endif
    test::FakeDevice device;
    set_audio_device(&device);
    for (int attempt = 0; attempt < 3; ++attempt) {
        init();
        start_machine_thread();
        EXPECT_TRUE(audio_running());
        const RateRun run = measure_rate(std::chrono::milliseconds(4000));
        EmulationStats stats{};
        emulation_stats(stats);
        stop_machine_thread();
        const bool counts = !run.heldUp && run.cpuShare <= 0.5;
        std::printf("attempt %d: %.3f frames a second, %.0f%% of a processor%s\n", attempt, run.rate,
                    run.cpuShare * 100, counts ? "" : " (the host held the machine up: not counted)");
        if (!counts) continue;
        EXPECT_NEAR(run.rate, kFrameRate, kFrameRate * 0.01);
        EXPECT_LE(stats.machineRingFill, audio_target_fill() + 1024) << "the ring holds no more than the target";
        set_audio_device(nullptr);
        return;
    }
    set_audio_device(nullptr);
    GTEST_SKIP() << "the host held the machine up in every run";
}

TEST_F(EmulationThread, ADeviceThatFailsWhileTheMachineWaitsHandsThePaceToTheWallClock) {
    test::FakeDevice device;
    set_audio_device(&device);
    init();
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
    set_audio_device(nullptr);
}

// A stream's prefill reads the machine ring before the stream counts as running, so the emulation thread must
// never move the ring's read index itself: muted frames are dropped before they reach the ring.
TEST_F(EmulationThread, StreamsOpeningDuringMutedPlayLeaveTheRingToTheAudioThread) {
    test::FakeDevice device;
    set_audio_device(&device);
    init();
    ASSERT_TRUE(audio_thread_start());
    std::atomic<bool> playing{true};
    std::thread reopener([&] {
        while (playing.load()) {
            device.default_changed_ = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    AudioRing& ring = machine_audio_ring();
    const uint32_t written = ring.write_index.load();
    // The machine plays on until the audio thread has opened a few streams: a loaded host may open them slowly.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        run_frames_muted(40);
    } while (device.opens_.load() <= 3 && std::chrono::steady_clock::now() < deadline);
    playing = false;
    reopener.join();
    audio_thread_stop();
    set_audio_device(nullptr);
    EXPECT_EQ(ring.write_index.load(), written) << "muted frames never enter the ring";
    EXPECT_GT(device.opens_.load(), 3) << "streams opened while the machine played";
}

// What the stand-in IPL's keyboard routine has received: the count and the first byte.
struct Received {
    uint32_t count;
    uint8_t first;
};

Received received(x68k::Machine& machine) {
    return Received{machine.bus().read32(x68k::test::kReceivedCountAddress),
                    machine.bus().read8(x68k::test::kReceivedLogAddress)};
}

// A key arrives while a frame runs: a job that runs between frames posts it, as the UI thread would from outside,
// together with another job, in the order of the case.
struct KeyCase {
    const char* name;
    bool keyFirst;
    bool keyInsideTheFrame;
};

// The host's key state outlives the machine: what a test pressed is let go at its end.
class KeyboardProgram : public EmulationThread {
protected:
    void start_program() {
        init();
        machine.bus().write16(x68k::test::kSelectorAddress, static_cast<uint16_t>(x68k::test::Routine::Keyboard));
    }
    void TearDown() override {
        stop_machine_thread();
        mac_release_all_keys();
        drain_jobs();
    }
};

class KeyDuringAFrame : public KeyboardProgram, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyDuringAFrame, ReachesTheProgramInThatFrameUnlessAnotherJobWaitsBeforeIt) {
    const KeyCase c = GetParam();
    start_program();
    run_frame_step();  // the program enables the keyboard and the MFP's receive interrupt
    ASSERT_EQ(received(machine).count, 0u);

    uint64_t keyAt = 0;
    uint64_t otherAt = 0;
    const auto post_key = [&] {
        mac_x68k_key(0x1E, 1);
        post_input_job([&] { keyAt = x68k_now_ps(); });
    };
    const auto post_other = [&] { post_job([&] { otherAt = x68k_now_ps(); }); };
    post_job([&] {
        if (c.keyFirst) post_key();
        post_other();
        if (!c.keyFirst) post_key();
    });
    const uint64_t frameStart = x68k_vsync_time_ps();
    run_frame_step();
    const uint64_t frameEnd = x68k_vsync_time_ps();
    EXPECT_EQ(keyAt > frameStart && keyAt < frameEnd, c.keyInsideTheFrame)
        << keyAt << " in " << frameStart << "-" << frameEnd;
    EXPECT_EQ(received(machine).count, c.keyInsideTheFrame ? 1u : 0u);
    EXPECT_EQ(otherAt, 0u) << "other jobs wait for the frame's end";

    run_frame_step();
    EXPECT_GE(otherAt, frameEnd);
    EXPECT_GE(keyAt, c.keyInsideTheFrame ? frameStart : otherAt) << "the jobs ran in their posting order";
    ASSERT_EQ(received(machine).count, 1u);
    EXPECT_EQ(received(machine).first, 0x1E);
}

INSTANTIATE_TEST_SUITE_P(EmulationThread, KeyDuringAFrame,
                         ::testing::Values(KeyCase{"KeyFirst", true, true},
                                           KeyCase{"KeyBehindAnotherJob", false, false}),
                         [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

std::atomic<uint32_t> framesHeard{0};

// The machine thread running by itself: a key posted from this thread reaches the program, and every published
// frame is announced to the listener.
TEST_F(KeyboardProgram, KeysFromAnotherThreadReachTheRunningMachineAndEachFrameIsAnnounced) {
    start_program();
    framesHeard.store(0);
    set_frame_listener([] { framesHeard.fetch_add(1); });
    const uint32_t framesBefore = frames_run();
    start_machine_thread();
    while (frames_run() < framesBefore + 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    mac_x68k_key(0x1E, 1);
    std::atomic<uint32_t> seen{0};
    while (seen.load() == 0) {
        post_input_job([&] { seen.store(received(machine).count); });
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop_machine_thread();
    set_frame_listener(nullptr);
    EXPECT_EQ(seen.load(), 1u);
    EXPECT_EQ(received(machine).first, 0x1E);
    EXPECT_EQ(framesHeard.load(), frames_run() - framesBefore);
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
