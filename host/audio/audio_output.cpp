/*
 * Owns the rings, the mixer and the thread that joins them to the device. The thread opens a
 * stream, then loops: wait for the device, see how much is queued, mix exactly the missing frames
 * and write them. A failed turn closes the stream, which clears the running flag and sends the
 * loop into its timed retry. The other functions reach this shared state through atomics or the
 * rings' own indexes.
 */
#include "host/audio/audio_output.hpp"

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "host/audio/audio_mixer.hpp"
#include "host/platform_helpers.hpp"

namespace mac {
namespace {

constexpr uint32_t kRetryUs = 500000;
constexpr uint32_t kWaitMs = 200;

AudioRing g_machine_ring;
AudioRing g_module_ring;
AudioMixer g_mixer;

std::atomic<bool (*)()> g_is_turbo{nullptr};
std::atomic<AudioDevice*> g_device{nullptr};
std::atomic<bool> g_stop{false};
std::atomic<bool> g_running{false};
std::unique_ptr<std::thread> g_thread;

bool ask_turbo() {
    bool (*query)() = g_is_turbo.load(std::memory_order_acquire);
    return query && query();
}

// The stream as the thread holds it: the device and its buffer, with room for one full buffer of samples.
class Stream {
public:
    explicit Stream(AudioDevice* device) : device_(device) {}

    bool open() {
        // Device close also runs after a failed open and again when the thread ends, so an
        // implementation must accept it on a stream that is not open.
        if (!device_ || !device_->open(buffer_frames_) || buffer_frames_ == 0) {
            close();
            return false;
        }
        samples_.assign(2 * static_cast<size_t>(buffer_frames_), 0);
        // Two device buffers plus the margin: 960 frames give 2432. The mixer caps the target at
        // 4096, which buffers above 1792 frames reach.
        raise_audio_target(2 * buffer_frames_ + AudioMixer::kTargetMargin);
        fill();  // the prefill; a failure here does not stop the open
        if (!device_->start()) {
            close();
            return false;
        }
        g_running = true;
        return true;
    }

    void close() {
        if (device_) device_->close();
        g_running = false;
    }

    // One turn with the stream open: wait for the device, then top its buffer up. False when the device failed.
    bool turn() {
        device_->wait(kWaitMs);
        return fill();
    }

    bool take_default_changed() { return device_ && device_->take_default_changed(); }

private:
    bool fill() {
        uint32_t queued = 0;
        if (!device_->queued_frames(queued)) return false;
        // A full buffer is success with nothing to write, and the check keeps the unsigned
        // subtraction below from wrapping.
        if (queued >= buffer_frames_) return true;
        const uint32_t free = buffer_frames_ - queued;
        mix_audio(samples_.data(), free);
        return device_->write(samples_.data(), free);
    }

    AudioDevice* device_;
    uint32_t buffer_frames_ = 0;
    std::vector<int32_t> samples_;
};

void audio_thread_main(std::promise<bool> first_open) {
    set_pro_audio_priority();
    // The device pointer is read once here, so a device set later takes effect only after a stop
    // and a new start.
    Stream stream(g_device.load());
    first_open.set_value(stream.open());
    while (!g_stop.load()) {
        if (stream.take_default_changed()) {
            stream.close();
            stream.open();
        }
        // Also catches a reopen that just failed above, and keeps turn() from running without an
        // open device.
        if (!g_running.load()) {
            sleep_us(kRetryUs);
            if (!g_stop.load()) stream.open();
            continue;
        }
        if (!stream.turn()) stream.close();
    }
    stream.close();
}

}  // namespace

void set_audio_device(AudioDevice* device) {
    g_device = device;
}

bool audio_thread_start() {
    if (g_thread) return true;
    g_stop = false;
    std::promise<bool> first_open;
    std::future<bool> opened = first_open.get_future();
    g_thread = std::make_unique<std::thread>(&audio_thread_main, std::move(first_open));
    return opened.get();
}

// The join can last as long as a retry sleep of 500 ms or a device wait. g_thread itself has no
// lock, so start and stop must not overlap.
void audio_thread_stop() {
    if (!g_thread) return;
    g_stop = true;
    g_thread->join();
    g_thread.reset();
}

bool audio_running() {
    return g_running.load();
}

AudioRing& machine_audio_ring() {
    return g_machine_ring;
}

AudioRing& module_audio_ring() {
    return g_module_ring;
}

uint32_t audio_target_fill() {
    return g_mixer.targetFill();
}

void raise_audio_target(uint32_t frames) {
    g_mixer.raiseTarget(frames);
}

void mix_audio(int32_t* out, uint32_t n) {
    g_mixer.mix(g_machine_ring, g_module_ring, out, n, &ask_turbo);
}

uint32_t underrun_count() {
    return g_mixer.underruns();
}

void set_turbo_query(bool (*is_turbo)()) {
    g_is_turbo = is_turbo;
}

}  // namespace mac
