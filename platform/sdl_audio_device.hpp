#pragma once
// The default audio output through SDL: 48000 Hz stereo 32-bit samples queued to the device.

#include <SDL.h>

#include "host/audio/audio_device.hpp"

namespace platform {

class SdlAudioDevice final : public mac::AudioDevice {
public:
    ~SdlAudioDevice() override { close(); }

    bool open(uint32_t& buffer_frames) override;
    bool start() override;
    void close() override;
    void wait(uint32_t timeout_ms) override;
    bool queued_frames(uint32_t& frames) override;
    bool write(const int32_t* samples, uint32_t frames) override;
    // SDL gives no notice when the default output changes.
    bool take_default_changed() override { return false; }

private:
    bool failed() const;

    SDL_AudioDeviceID device_ = 0;
    bool subsystem_ = false;
    uint32_t buffer_frames_ = 0;
};

}  // namespace platform
