#pragma once
// A back end for the sound-module tests that is no synthesizer: it records every MIDI message it is given and
// renders a constant level, so a test can see what reached the sound-module thread and measure what the host
// did to the module's output. Installed into one row of synth_backends while it lives.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "host/modules/synth_kind.hpp"

namespace mac::test {

class RecordingBackend {
public:
    explicit RecordingBackend(int32_t kind, int16_t level = 1000);
    ~RecordingBackend();
    RecordingBackend(const RecordingBackend&) = delete;
    RecordingBackend& operator=(const RecordingBackend&) = delete;

    std::vector<std::vector<uint8_t>> messages() const;
    void clear();
    uint64_t frames_rendered() const { return frames_.load(); }
    void set_level(int16_t level) { level_ = level; }

private:
    static void midi_in(const unsigned char* bytes, int length);
    static void render(int16_t* out, int frames);

    static inline RecordingBackend* active_ = nullptr;
    int32_t kind_;
    // The row's own entry points, put back when the recording ends.
    void (*saved_midi_in_)(const unsigned char*, int);
    void (*saved_render_)(int16_t*, int);
    std::atomic<int16_t> level_;
    std::atomic<uint64_t> frames_{0};
    mutable std::mutex mutex_;
    std::vector<std::vector<uint8_t>> messages_;
};

}  // namespace mac::test
