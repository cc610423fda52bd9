#pragma once
// Note-off and the pedals on the note table: a note-off releases the first held note on its key (sustained
// instead while hold is down, kept while sostenuto holds the key); hold and sostenuto capture and release;
// a mono part returns to a key still held.

#include <array>
#include <cstdint>

#include "synth/sc55/voices/sc55_voice_allocation.hpp"

// The note class that a note-off looks for: 0 on a rhythm part, 0x81 for keys 125 and above, else 0x80.
uint8_t sc55_note_off_class(bool rhythm, uint8_t key);

// Releases the first held note of `part` on `key` (of class `note_class` unless that is 0); true also when no
// such note is held.
bool sc55_release_key(Sc55NoteTable& table, const Sc55SostenutoRecord& sostenuto, uint8_t part, uint8_t key,
                      uint8_t note_class);

// CC 64 and CC 66 with their value.
bool sc55_hold_sostenuto(Sc55NoteTable& table, Sc55SostenutoRecord& sostenuto, uint8_t part, uint8_t cc, uint8_t value);
// Adds the keys of the part's held notes to the sostenuto list (at most 16 keys).
bool sc55_sostenuto_capture(const Sc55NoteTable& table, Sc55SostenutoRecord& sostenuto, uint8_t part);

struct Sc55MonoNoteOff {
    uint8_t state;  // 0 nothing, 1 released, 2 return to a held key
    uint8_t key;
};

// A mono part's note-off: `keys_down` loses the key; when it was the sounding key, the highest key still down
// sounds again, or the part's note is released.
Sc55MonoNoteOff sc55_mono_note_off(Sc55NoteTable& table, const Sc55SostenutoRecord& sostenuto,
                                   std::array<uint32_t, 4>& keys_down, uint8_t last_key, uint8_t part, uint8_t key);

// Kills every note of the part (a mono/poly switch).
bool sc55_kill_part_notes(Sc55NoteTable& table, Sc55VoiceRequests& requests, uint8_t part, Sc55Generator& generator);
