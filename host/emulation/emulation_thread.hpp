#pragma once
// The emulation thread runs the machine frame by frame: the jobs posted through the control API, the input
// ticks, one machine frame, then the frame's publication to the UI thread. It has no timer of its own: the
// machine hands its sound to on_audio_samples as the frame runs, and the sink paces the thread by the fill of
// the machine's audio ring while an audio device plays, by the wall clock otherwise. During floppy activity with fdFast
// on, while nothing is heard, it runs unthrottled (turbo) and the machine's sound is dropped. Input jobs also
// run inside the frame, at each block of sound, so that a key reaches the frame in progress.

#include <cstdint>

namespace mac {

struct EmulationStats {
    uint32_t underruns;        // chunks the audio output found the machine ring short
    uint32_t machineRingFill;  // frames waiting in the machine ring
    uint32_t frameTimeUs;      // running average of the host time one machine frame takes
    uint32_t frameCount;
    int32_t lastDiskFrame;
};

// Start and stop come from the UI thread; a start while running and a stop while stopped do nothing. The stop
// joins the thread, runs the jobs posted meanwhile and has the machine write back its SRAM and changed media.
void start_machine_thread();
void stop_machine_thread();
bool machine_thread_running();

// Called on the emulation thread after each frame it publishes, so that the UI can wake for it; null for none.
void set_frame_listener(void (*listener)());

// One frame; the emulation thread's loop body.
void run_frame_step();
// The machine's audio-out sink: interleaved stereo 16-bit at 48000 Hz, on the emulation thread, between two
// slices of the frame: it also runs the input jobs posted since the last block, and while it waits for the pace
// those posted meanwhile, at once.
void on_audio_samples(const int16_t* samples, int32_t frames);

bool is_turbo();
// Until the next frame's turbo decision replaces it; only while the emulation thread does not run.
void set_turbo(int32_t on);
// Returns the previous value.
int32_t set_fd_fast(int32_t on);
void set_cpu_no_wait(int32_t on);
// Runs n frames on the calling thread with the machine's sound dropped; only while the emulation thread does
// not run.
void run_frames_muted(int32_t n);
void emulation_stats(EmulationStats& out);

}  // namespace mac
