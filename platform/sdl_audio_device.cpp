/*
 * Queues interleaved stereo 32-bit samples to SDL's default output rather than feeding a callback.
 * open fixes the format and reports a buffer of two device periods, start unpauses the device, and
 * wait sleeps until less than one period is queued, which is when write has room again. A device_
 * of 0 means closed; failed() joins that with a device SDL has stopped, so the queue calls return
 * false in both cases.
 */
#include "platform/sdl_audio_device.hpp"

#include <algorithm>

namespace platform {
namespace {

constexpr int kSampleRate = 48000;
constexpr Uint16 kCallbackFrames = 512;
constexpr uint32_t kBytesPerFrame = 2 * sizeof(int32_t);

}  // namespace

bool SdlAudioDevice::open(uint32_t& buffer_frames) {
    close();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    subsystem_ = true;
    SDL_AudioSpec wanted{};
    wanted.freq = kSampleRate;
    wanted.format = AUDIO_S32SYS;
    wanted.channels = 2;
    wanted.samples = kCallbackFrames;
    SDL_AudioSpec obtained{};
    // With no callback in wanted, SDL takes samples from its queue; allowed changes of 0 make SDL
    // convert, so the requested format holds.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (device_ == 0) {
        close();
        return false;
    }
    // Two device periods queued: one playing, one ready.
    buffer_frames_ = 2 * static_cast<uint32_t>(obtained.samples);
    buffer_frames = buffer_frames_;
    return true;
}

bool SdlAudioDevice::start() {
    if (device_ == 0) return false;
    SDL_PauseAudioDevice(device_, 0);
    return !failed();
}

void SdlAudioDevice::close() {
    if (device_ != 0) SDL_CloseAudioDevice(device_);
    device_ = 0;
    if (subsystem_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    subsystem_ = false;
}

void SdlAudioDevice::wait(uint32_t timeout_ms) {
    const Uint32 until = SDL_GetTicks() + timeout_ms;
    uint32_t queued = 0;
    // With 512-frame periods buffer_frames_ is 1024: a full queue sleeps 512 * 1000 / 48000 = 10
    // ms, and the loop ends at 511 frames or fewer.
    while (queued_frames(queued) && queued >= buffer_frames_ / 2 && !SDL_TICKS_PASSED(SDL_GetTicks(), until)) {
        // Asleep while the device plays down to half its buffer, not woken every millisecond to look.
        const uint32_t excess_ms = (queued - buffer_frames_ / 2) * 1000 / kSampleRate;
        const uint32_t left_ms = until - SDL_GetTicks();
        SDL_Delay(std::clamp<uint32_t>(excess_ms, 1, std::max<uint32_t>(left_ms, 1)));
    }
}

bool SdlAudioDevice::queued_frames(uint32_t& frames) {
    if (failed()) return false;
    frames = SDL_GetQueuedAudioSize(device_) / kBytesPerFrame;
    return true;
}

bool SdlAudioDevice::write(const int32_t* samples, uint32_t frames) {
    if (failed()) return false;
    return SDL_QueueAudio(device_, samples, frames * kBytesPerFrame) == 0;
}

bool SdlAudioDevice::failed() const {
    return device_ == 0 || SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED;
}

}  // namespace platform
