#pragma once
// A stand-in for the platform's audio output in the tests: it plays 48 frames per millisecond of wall time from a
// buffer of 480 frames, as a real device at 48000 Hz would, and keeps what it was given. It can be absent, fail
// while playing, or report a change of the default output.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "host/audio/audio_device.hpp"

namespace mac::test {

class FakeDevice : public AudioDevice {
public:
    bool open(uint32_t& buffer_frames) override {
        opens_++;
        if (!present_) return false;
        buffer_frames = kBuffer;
        written_ = 0;
        start_ = std::chrono::steady_clock::now();
        return true;
    }
    bool start() override { return true; }
    void close() override { closes_++; }
    void wait(uint32_t) override { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }
    bool queued_frames(uint32_t& frames) override {
        if (failing_) return false;
        const auto now = std::chrono::steady_clock::now();
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - start_).count();
        const uint64_t played = static_cast<uint64_t>(elapsed) * 48 / 1000;
        if (played >= written_) {
            // Ran dry: silence played meanwhile, and the clock starts again from what was written.
            start_ = now;
            written_ = 0;
        }
        frames = static_cast<uint32_t>(written_ - std::min(played, written_));
        return true;
    }
    bool write(const int32_t* samples, uint32_t frames) override {
        written_ += frames;
        std::lock_guard<std::mutex> lock(mutex_);
        played_.insert(played_.end(), samples, samples + 2 * frames);
        return true;
    }
    bool take_default_changed() override { return default_changed_.exchange(false); }

    std::vector<int32_t> played() {
        std::lock_guard<std::mutex> lock(mutex_);
        return played_;
    }

    static constexpr uint32_t kBuffer = 480;
    std::atomic<bool> present_{true};
    std::atomic<bool> failing_{false};
    std::atomic<bool> default_changed_{false};
    std::atomic<int> opens_{0};
    std::atomic<int> closes_{0};

private:
    uint64_t written_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::mutex mutex_;
    std::vector<int32_t> played_;
};

}  // namespace mac::test
