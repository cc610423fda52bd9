#pragma once
// The SC-55 module as the host reaches it: one instance in file-scope state, set up from the five ROM images
// (optionally with a SoundFont's waves), fed MIDI and rendered at 48000 Hz on the sound-module thread.

#include <cstdint>
#include <span>
#include <vector>

#include "synth/sc55/module/sc55_synth.hpp"
#include "synth/sc55/sound_data/sc55_rom_set.hpp"
#include "synth/sc55/soundfont/sc55_soundfont_source.hpp"

// Takes the set's images, generates the native sound data and builds the synth. True at once, the set
// untouched, when a synth is already active.
bool sc55_create(Sc55RomSet& set, const char** error, const SoundFontSource* source);
// Replaces the synth by one built from the SoundFont, falling back to the generated data (with the SoundFont's
// message left in `*error`). False without a message when no sound data was generated yet.
bool sc55_rebuild(const SoundFontSource* source, const char** error);
bool sc55_has_sound_data();

// One complete MIDI message; ignored without a synth.
void sc55_midi_in(const uint8_t* bytes, uint32_t length);
// `frames` interleaved stereo 16-bit frames at 48000 Hz; zeros without a synth. Whole multiples of three are
// rendered, the one or two frames past them are zero.
void sc55_render(int16_t* out, int32_t frames);

// Called once per synth, on the sound-module thread, when its controller stops and it falls silent.
using Sc55FailureNotice = void (*)(const char* message);
void sc55_set_failure_notice(Sc55FailureNotice notice);
inline constexpr const char* kSc55StoppedMessage = "SC-55 stopped: its output is silent until it is rebuilt";

const char* sc55_soundfont_error();
Sc55ImportStatus* sc55_import_status(Sc55ImportStatus* status);
bool sc55_is_active();
int sc55_active_voice_count();

// The active synth, null when none; the panel's snapshot reads it on the sound-module thread.
Sc55Synth* sc55_active_synth();

// Ends the active synth and forgets the generated data and the kept ROMs, as at process start.
void sc55_module_reset();
