#pragma once
// The output stream as the audio output thread sees it: 48000 Hz stereo 32-bit integer samples into a device
// buffer of a fixed number of frames. The platform layer implements it; host/ never touches the sound system.
// Every call comes from the audio output thread alone.

#include <cstdint>

namespace mac {

class AudioDevice {
public:
    virtual ~AudioDevice() = default;

    // Opens the default output; false when there is none or it refuses the format. buffer_frames is the device
    // buffer's size in frames.
    virtual bool open(uint32_t& buffer_frames) = 0;
    virtual bool start() = 0;
    virtual void close() = 0;
    // Returns when the device wants more, or after timeout_ms.
    virtual void wait(uint32_t timeout_ms) = 0;
    // Frames still queued for playing; false when the device has failed.
    virtual bool queued_frames(uint32_t& frames) = 0;
    // Queues frames stereo frames (2 x frames samples); false when the device has failed.
    virtual bool write(const int32_t* samples, uint32_t frames) = 0;
    // True once after the system's default output has changed.
    virtual bool take_default_changed() = 0;
};

}  // namespace mac
