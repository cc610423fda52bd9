#pragma once
// The sound-module host's face: the UI's choices of module, SoundFont and CM-64 card (counters that the
// sound-module thread acts on), the master gain, the status and list getters, and the MIDI-out sink through
// which the machine's complete MIDI messages enter the MidiRing.

#include <cstdint>

#include "host/modules/midi_ring.hpp"

namespace mac {

// UI thread.
void select_module(int32_t kind);
void select_soundfont(int32_t index);
void select_cm64_card(int32_t index);
// Clamps dB to -24..+24 and returns the new 16.16 gain (0 dB is 0x10000).
uint32_t set_midi_volume_db(int32_t db);
bool cm64_is_full_cm64();
int32_t active_module();
int32_t module_loading();
uint32_t midi_in_count();
// Valid on the calling thread until its next call of the same function.
const char* module_status_text();
int32_t soundfont_count();
int32_t cm64_card_count();
const char* soundfont_name(int32_t index);
const char* cm64_card_name(int32_t index);

// The MIDI-out slot of the host callbacks, on the emulation thread: never waits, drops what cannot be stored.
void on_midi_out(const uint8_t* bytes, int32_t length);
MidiRing& midi_ring();

// All Sound Off then All Notes Off on the 16 channels, through the kind's MIDI in.
void silence_module(int32_t kind);

}  // namespace mac
