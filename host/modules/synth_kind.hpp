#pragma once
// The sound-module kinds and what the host keeps per kind: its display name, its ROM folder and its row of
// synth_backends (MIDI in, render, ready).

#include <atomic>
#include <cstdint>

namespace mac {

enum SynthKind : int32_t {
    kSynthOff = 0,
    kSynthSc55 = 1,
    kSynthSc88Pro = 2,
    kSynthCm64 = 3,
    kSynthMu2000 = 4,
};

inline constexpr int32_t kSynthKindCount = 5;

inline bool is_valid_synth_kind(int32_t kind) {
    return kind >= 0 && kind < kSynthKindCount;
}

struct SynthBackend {
    void (*midi_in)(const unsigned char* bytes, int length);
    // Writes frames interleaved stereo 16-bit frames at 48000 Hz; the host asks for 96.
    void (*render)(int16_t* out, int frames);
    std::atomic<uint8_t> ready;
};

extern SynthBackend synth_backends[kSynthKindCount];

// "OFF", "SC-55", "SC-88PRO", the CM-64's model name, "MU2000"; empty for other values.
const char* module_display_name(int32_t kind);
// "sc55", "sc88pro", "cm64", "mu2000"; empty for OFF and other values.
const char* module_folder_name(int32_t kind);

}  // namespace mac
