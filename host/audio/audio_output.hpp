#pragma once
// The audio output thread: whenever the device has room it mixes the machine ring and the module ring into it,
// and it raises the target fill that both producers keep in their rings, which is what paces the emulation.
// With no device it retries every 500 ms, and the emulation paces itself by the wall clock meanwhile.

#include <cstdint>

#include "host/audio/audio_device.hpp"
#include "host/audio/audio_ring.hpp"

namespace mac {

// The device the thread plays through; set before the first start (the platform layer supplies it). Null
// means no device, as on a machine without sound.
void set_audio_device(AudioDevice* device);

// Starts the thread when it does not run and returns whether its first open succeeded; true at once when it
// already runs. The thread keeps running either way.
bool audio_thread_start();
void audio_thread_stop();
bool audio_running();

AudioRing& machine_audio_ring();
AudioRing& module_audio_ring();
uint32_t audio_target_fill();
void raise_audio_target(uint32_t frames);
// Mixes n frames of both rings into out (2 x n samples); the audio output thread's own step.
void mix_audio(int32_t* out, uint32_t n);
uint32_t underrun_count();

// Whether the emulation runs unthrottled, asked once per mixed chunk (the machine's sound is then dropped
// and no underrun counts). The emulation thread registers it; until then the answer is no.
void set_turbo_query(bool (*is_turbo)());

}  // namespace mac
