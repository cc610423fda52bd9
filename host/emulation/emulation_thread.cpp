#include "host/emulation/emulation_thread.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "host/audio/audio_output.hpp"
#include "host/control_api/job_queue.hpp"
#include "host/emulation/frame_slots.hpp"
#include "host/emulation/module_sound_time.hpp"
#include "host/emulation/turbo_governor.hpp"
#include "host/emulation/wall_clock_pacer.hpp"
#include "host/input/machine_input.hpp"
#include "host/machine_api/disk_recovery.hpp"
#include "host/machine_api/machine_functions.hpp"
#include "host/machine_api/machine_host.hpp"
#include "host/modules/module_thread.hpp"
#include "host/platform_helpers.hpp"

namespace mac {

namespace {

// The pad mapper's tick assumes a 60 Hz frame, whatever the real frame time.
constexpr float kPadTick = 1.0f / 60;
constexpr int32_t kNoWaitCycles = 10000;

std::atomic<bool> running{false};
std::thread thread;
std::atomic<void (*)()> frameListener{nullptr};

std::atomic<uint32_t> frameCount{0};
std::atomic<uint32_t> frameTimeUs{0};
std::atomic<int32_t> lastDiskFrame{0};
// Single words written by one thread and read by another; a late view only shifts the pacing by one block.
std::atomic<bool> turbo{false};
std::atomic<bool> fdFast{true};
std::atomic<bool> noWait{false};
bool muted = false;

// Emulation thread only.
TurboGovernor governor;
WallClockPacer pacer;
uint64_t lastSoundUs = 0;

bool any_sound(const int16_t* samples, int32_t frames) {
    for (int32_t i = 0; i < 2 * frames; ++i) {
        if (samples[i] != 0) return true;
    }
    return false;
}

void update_turbo(const x68k::FrameResult& frame, uint32_t n) {
    governor.frameDone(static_cast<int32_t>(n), frame.diskActivity != 0, fdFast.load(std::memory_order_relaxed));
    lastDiskFrame.store(governor.lastDiskFrame(), std::memory_order_relaxed);
    turbo.store(governor.turbo(steady_clock_us(), lastSoundUs, module_last_sound_time()), std::memory_order_relaxed);
}

// Paced by the audio device: the machine waits while its ring holds more than the target, asleep for the time
// the device takes to play the excess. A device that stops while the machine waits ends the wait, and the next
// block is paced by the wall clock. Input posted meanwhile wakes the wait and reaches the machine at once.
void wait_for_ring(const AudioRing& ring) {
    while (running.load() && audio_running() && ring.fill() > audio_target_fill()) {
        if (noWait.load(std::memory_order_relaxed)) {
            x68k_run_cycles(kNoWaitCycles);
        } else {
            job_queue().waitForInput(std::chrono::microseconds(ring_drain_time_us(ring.fill(), audio_target_fill())));
        }
        drain_input_jobs();
    }
}

// Paced by the wall clock: asleep until the block is due, woken by input, which reaches the machine at once.
void wait_until(uint64_t dueUs) {
    for (uint64_t now = steady_clock_us(); now < dueUs; now = steady_clock_us()) {
        job_queue().waitForInput(std::chrono::microseconds(dueUs - now));
        drain_input_jobs();
    }
}

// Paced by the wall clock: the ring is kept at the target fill for a stream that opens, and the rest dropped.
void write_up_to_target(AudioRing& ring, const int16_t* samples, uint32_t count) {
    const uint32_t fill = ring.fill();
    const uint32_t target = audio_target_fill();
    if (fill < target) ring.write_samples(samples, std::min(count, target - fill));
}

void machine_thread_main() {
    set_pro_audio_priority();
    while (running.load()) run_frame_step();
}

}  // namespace

void start_machine_thread() {
    if (running.exchange(true)) return;
    set_turbo_query(&is_turbo);
    audio_thread_start();
    start_module_thread();
    thread = std::thread(&machine_thread_main);
}

void stop_machine_thread() {
    if (!running.exchange(false)) return;
    thread.join();
    drain_jobs();
    shutdown_machine();
    stop_module_thread();
    audio_thread_stop();
}

bool machine_thread_running() {
    return running.load();
}

void run_frame_step() {
    drain_jobs();
    input::touch_tracker().tick(steady_clock_seconds());
    input::pad_mapper().tick(kPadTick);

    x68k::FrameResult frame{};
    const uint64_t t0 = steady_clock_us();
    x68k_run_frame(frame);
    const uint64_t t1 = steady_clock_us();
    const uint32_t took = static_cast<uint32_t>(t1 - t0);
    frameTimeUs.store((frameTimeUs.load(std::memory_order_relaxed) * 15 + took) / 16, std::memory_order_relaxed);
    const uint32_t n = frameCount.fetch_add(1) + 1;

    update_turbo(frame, n);
    frame_slots().publish(frame);
    if (void (*listener)() = frameListener.load(std::memory_order_acquire)) listener();
    post_kept_disk_notices();
}

void on_audio_samples(const int16_t* samples, int32_t frames) {
    // Between two slices of the frame in progress: input posted since the last block goes in here.
    drain_input_jobs();
    if (!samples || frames <= 0) return;
    if (any_sound(samples, frames)) lastSoundUs = steady_clock_us();
    AudioRing& ring = machine_audio_ring();
    const auto count = static_cast<uint32_t>(frames);
    // The ring's read index belongs to the audio thread, which may be reading it for a stream's prefill at any
    // time: this side only ever writes, and drops what it has no use for instead of discarding what is queued.
    // Nothing plays muted frames.
    if (muted) return;
    // Turbo blocks are dropped: nothing would play them in time.
    if (turbo.load(std::memory_order_relaxed)) return;
    if (audio_running()) {
        ring.write_samples(samples, count);
        wait_for_ring(ring);
        return;
    }
    write_up_to_target(ring, samples, count);
    const uint64_t now = steady_clock_us();
    wait_until(now + pacer.delayFor(frames, now));
}

void set_frame_listener(void (*listener)()) {
    frameListener.store(listener, std::memory_order_release);
}

bool is_turbo() {
    return turbo.load(std::memory_order_relaxed);
}

void set_turbo(int32_t on) {
    turbo.store(on != 0, std::memory_order_relaxed);
}

int32_t set_fd_fast(int32_t on) {
    return fdFast.exchange(on != 0) ? 1 : 0;
}

void set_cpu_no_wait(int32_t on) {
    noWait.store(on != 0, std::memory_order_relaxed);
}

void run_frames_muted(int32_t n) {
    muted = true;
    for (int32_t i = 0; i < n; ++i) run_frame_step();
    muted = false;
}

void emulation_stats(EmulationStats& out) {
    out.frameTimeUs = frameTimeUs.load(std::memory_order_relaxed);
    out.frameCount = frameCount.load(std::memory_order_relaxed);
    out.lastDiskFrame = lastDiskFrame.load(std::memory_order_relaxed);
    out.underruns = underrun_count();
    out.machineRingFill = machine_audio_ring().fill();
}

}  // namespace mac
