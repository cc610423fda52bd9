#pragma once
// The SC-88Pro module as the host reaches it: the user's four ROM dumps handed over in one record, one published
// synth with its 2:3 output resampler built from them, fed one complete MIDI message at a time (port A) and
// rendered as 16-bit stereo at 48000 Hz on the sound-module thread.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace gs88 {

class Synth;

// The dumps as the host read them from the "sc88pro" folder; an empty vector is a missing dump.
struct RomFiles {
    std::vector<uint8_t> controlRom;  // "sc88pro_valid.bin", 1 MiB
    std::vector<uint8_t> waveRomA;    // "Sample_ROM_A…", 8 MiB
    std::vector<uint8_t> waveRomB;    // "Sample_ROM_B…", 8 MiB
    std::vector<uint8_t> waveRomC;    // "Sample_ROM_C…", 4 MiB

    RomFiles() = default;
    RomFiles(RomFiles&& other) noexcept;
    // Releases this record's dumps and takes over the other's, leaving it empty.
    RomFiles& operator=(RomFiles&& other) noexcept;
    RomFiles(const RomFiles&) = delete;
    RomFiles& operator=(const RomFiles&) = delete;
    ~RomFiles();
};

}  // namespace gs88

inline constexpr size_t kGs88ErrorMessageSize = 160;
inline constexpr const char* kGs88ControlRomMessage = "sc88pro_valid.bin is missing or has the wrong size";
inline constexpr const char* kGs88StoppedMessage = "SC-88Pro stopped: its output is silent until the program restarts";

// 0, 1 or 2 when the first "Sample_ROM_" in the name is followed by A, B or C; -1 otherwise.
int gs88_wave_rom_index(const char* name);

// Checks the dumps' sizes, builds the synth (64 voices) and publishes it with its resampler, in place of an
// earlier one, which is destroyed before the call returns (the host holds the module mutex across it). False with
// the failure's message in `*message` (at most 159 characters, valid until the next failure); an earlier synth
// then stays published and playing.
bool gs88_create(gs88::RomFiles& files, const char** message);

// One complete MIDI message; ignored without a synth, while out of service, or when malformed.
void gs88_midi_in(const unsigned char* bytes, int length);
// `frames` interleaved stereo 16-bit frames at 48000 Hz: the whole multiples of three are rendered, the one or two
// frames past them are zero; all zeros without a synth or while out of service.
void gs88_render(int16_t* out, int frames);

bool gs88_is_active();
// True when the last render ended inside a skip run: a silent stretch advanced without computing it.
bool gs88_render_skipping();
int gs88_voice_limit();
int gs88_active_voice_count();

// Keeps at most 159 characters of `message` as the module's error text and raises it as a gs88::RomError, which
// the set-up entry catches.
[[noreturn]] void gs88_raise_error(const char* message);

// Called once, on the sound-module thread, when something escapes the running synth: the module then falls
// silent and ignores MIDI until a new synth is built.
using Gs88FailureNotice = void (*)(const char* message);
void gs88_set_failure_notice(Gs88FailureNotice notice);

// The published synth, null when none; the panel export reads it under the host's module mutex.
gs88::Synth* gs88_active_synth();

// Ends the published synth, as at process start.
void gs88_module_reset();
