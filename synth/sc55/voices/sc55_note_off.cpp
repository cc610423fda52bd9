/*
 * Decides what happens to a part's notes when a key or pedal is let go. Key releases go through
 * releaseNote, which either starts the release or leaves the note to the hold or sostenuto pedal;
 * sc55_hold_sostenuto later releases the notes that the pedal kept. The functions share the note
 * table and its per-part linked lists, and the sostenuto record lists the captured keys.
 */
#include "synth/sc55/voices/sc55_note_off.hpp"

#include "synth/sc55/voices/sc55_note_release.hpp"

namespace {

// The state changes even if the note sounds on, so a second note-off for the key passes it by.
// With hold down, the sostenuto test waits until that pedal is lifted.
void releaseNote(Sc55NoteTable& t, const Sc55SostenutoRecord& sostenuto, uint8_t part, uint8_t n) {
    Sc55NoteSlot& note = t.notes[n];
    note.state = kSc55NoteReleased;
    if ((t.part_hold[part] & 1) != 0) {
        note.flags |= kSc55SustainedByHold;
    } else if (!sc55_in_sostenuto(sostenuto, note.key)) {
        sc55_release_pair(t, n);
    }
}

bool keyDown(const std::array<uint32_t, 4>& keys, uint8_t key) {
    // Key 60 is bit 28 of word 1.
    return (keys[key >> 5] >> (key & 31)) & 1u;
}

}  // namespace

uint8_t sc55_note_off_class(bool rhythm, uint8_t key) {
    if (rhythm) return 0;
    return key >= 125 ? 0x81 : 0x80;
}

bool sc55_release_key(Sc55NoteTable& t, const Sc55SostenutoRecord& sostenuto, uint8_t part, uint8_t key,
                      uint8_t note_class) {
    if (part >= kSc55Parts || key >= 128) return false;
    uint8_t n = t.part_head[part];
    // The step limit ends the walk if the links form a loop. A key without a matching note still
    // returns true.
    for (int steps = 0; n != kSc55None; ++steps) {
        if (steps >= 128 || n >= 128) return false;
        const Sc55NoteSlot& note = t.notes[n];
        if (note.key == key && note.state == kSc55NoteHeld && (note.held & 1) != 0 &&
            (note_class == 0 || note.note_class == note_class)) {
            releaseNote(t, sostenuto, part, n);
            return true;
        }
        n = note.next;
    }
    return true;
}

bool sc55_sostenuto_capture(const Sc55NoteTable& t, Sc55SostenutoRecord& sostenuto, uint8_t part) {
    if (part >= kSc55Parts) return false;
    uint8_t n = t.part_head[part];
    for (int steps = 0; n != kSc55None; ++steps) {
        if (steps >= 128 || n >= 128) return false;
        const Sc55NoteSlot& note = t.notes[n];
        if (note.state == kSc55NoteHeld && !sc55_in_sostenuto(sostenuto, note.key)) {
            // With no free slot left the key is not captured, and the result is still true.
            for (uint8_t& slot : sostenuto.keys) {
                if (slot == kSc55None) {
                    slot = note.key;
                    break;
                }
            }
        }
        n = note.next;
    }
    return true;
}

bool sc55_hold_sostenuto(Sc55NoteTable& t, Sc55SostenutoRecord& sostenuto, uint8_t part, uint8_t cc, uint8_t value) {
    if (part >= kSc55Parts) return false;
    if (cc == 64) {
        if (value >= 64) {
            t.part_hold[part] |= 1;
            return true;
        }
        if ((t.part_hold[part] & 1) == 0) return true;
        t.part_hold[part] &= uint8_t(~1u);
        uint8_t n = t.part_head[part];
        for (int steps = 0; n != kSc55None; ++steps) {
            if (steps >= 128 || n >= 128) return false;
            Sc55NoteSlot& note = t.notes[n];
            if (note.flags & kSc55SustainedByHold) {
                note.flags &= uint8_t(~kSc55SustainedByHold);
                if (!sc55_in_sostenuto(sostenuto, note.key)) sc55_release_pair(t, n);
            }
            // Read after the release, so sc55_release_pair has to leave this link intact.
            n = note.next;
        }
        return true;
    }
    if (cc != 66) return false;
    const bool ok =
        value < 64 ? sc55_release_sostenuto(t, sostenuto, part) : sc55_sostenuto_capture(t, sostenuto, part);
    // Set after the release or capture has run, and also when that failed.
    sostenuto.on = value >= 64 ? 1 : 0;
    return ok;
}

Sc55MonoNoteOff sc55_mono_note_off(Sc55NoteTable& t, const Sc55SostenutoRecord& sostenuto,
                                   std::array<uint32_t, 4>& keys_down, uint8_t last_key, uint8_t part, uint8_t key) {
    if (part >= kSc55Parts || key >= 128) return {0, 0};
    keys_down[key >> 5] &= ~(uint32_t(1) << (key & 31));
    if (key != last_key) return {0, key};
    // The highest key still down takes over: with 60 and 64 held, releasing last key 67 returns
    // {2, 64}.
    for (int k = 127; k >= 0; --k) {
        if (keyDown(keys_down, uint8_t(k))) return {2, uint8_t(k)};
    }
    const uint8_t first = t.part_head[part];
    if (first < 128) releaseNote(t, sostenuto, part, first);
    return {1, key};
}

bool sc55_kill_part_notes(Sc55NoteTable& t, Sc55VoiceRequests& requests, uint8_t part, Sc55Generator& generator) {
    if (part >= kSc55Parts) return false;
    // Progress depends on each kill moving the list head; notes left after 127 kills make the
    // result false.
    for (int kills = 0; kills < 127 && t.part_head[part] != kSc55None; ++kills) {
        if (!sc55_kill_note(t, requests, t.part_head[part], part, generator).ok) return false;
    }
    return t.part_head[part] == kSc55None;
}
