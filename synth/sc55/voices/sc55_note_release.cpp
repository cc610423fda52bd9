/*
 * Edits note states, sustain flags and voice release requests by walking a part's linked note
 * list. Releasing all notes under the hold pedal only flags them; their voices get the request
 * later, from the pedal release that finds nothing else keeping the note. Lifting hold therefore
 * runs the sostenuto release as its second half. A walk that fails part-way leaves its earlier
 * changes in the table.
 */
#include "synth/sc55/voices/sc55_note_release.hpp"

namespace {

// Visits the part's notes from the head; false when the list is broken or longer than 128.
template <typename Visit>
bool eachNote(Sc55NoteTable& t, uint8_t part, Visit visit) {
    if (part >= kSc55Parts) return false;
    uint8_t n = t.part_head[part];
    for (int steps = 0; n != kSc55None; ++steps) {
        if (steps >= 128 || n >= 128) return false;
        visit(n, t.notes[n]);
        // The link is read after the visit, so a visitor must not unlink the note.
        n = t.notes[n].next;
    }
    return true;
}

bool holdDown(const Sc55NoteTable& t, uint8_t part) {
    return (t.part_hold[part] & 1) != 0;
}

}  // namespace

void sc55_release_pair(Sc55NoteTable& t, uint8_t n) {
    for (uint8_t v : {t.note_voice1[n], t.note_voice2[n]}) {
        if (v >= 128) continue;
        t.voices[v].release = 1;
        t.voices[v].release_tag = 0xFF;
    }
}

bool sc55_in_sostenuto(const Sc55SostenutoRecord& record, uint8_t key) {
    for (uint8_t k : record.keys) {
        // Entries are packed from the front, so the first empty one ends the search.
        if (k == kSc55None) return false;
        if (k == key) return true;
    }
    return false;
}

bool sc55_release_hold(Sc55NoteTable& t, Sc55SostenutoRecord& sostenuto, uint8_t part) {
    if (part >= kSc55Parts) return false;
    if (holdDown(t, part)) {
        t.part_hold[part] &= uint8_t(~1u);
        const bool walked = eachNote(t, part, [&](uint8_t n, Sc55NoteSlot& note) {
            if ((note.flags & kSc55SustainedByHold) == 0) return;
            note.flags &= uint8_t(~kSc55SustainedByHold);
            // A key in the sostenuto list is left to the call below, which accepts it because its
            // hold flag is now clear.
            if (!sc55_in_sostenuto(sostenuto, note.key)) sc55_release_pair(t, n);
        });
        if (!walked) return false;
    }
    if (!sc55_release_sostenuto(t, sostenuto, part)) return false;
    sostenuto.on = 0;
    return true;
}

bool sc55_release_sostenuto(Sc55NoteTable& t, Sc55SostenutoRecord& sostenuto, uint8_t part) {
    const bool walked = eachNote(t, part, [&](uint8_t n, Sc55NoteSlot& note) {
        // Notes whose key is still held are skipped, and notes that hold also sustains wait for
        // the hold release.
        if (note.state == kSc55NoteReleased && sc55_in_sostenuto(sostenuto, note.key) &&
            (note.flags & kSc55SustainedByHold) == 0) {
            sc55_release_pair(t, n);
        }
    });
    if (!walked) return false;
    sostenuto.keys.fill(kSc55None);
    return true;
}

bool sc55_release_all_notes(Sc55NoteTable& t, const Sc55SostenutoRecord& sostenuto, uint8_t part, bool rhythm) {
    return eachNote(t, part, [&](uint8_t n, Sc55NoteSlot& note) {
        if (note.state != kSc55NoteHeld || (rhythm && (note.held & 1) == 0)) return;
        note.state = kSc55NoteReleased;
        if (holdDown(t, part)) {
            note.flags |= kSc55SustainedByHold;
        } else if (!sc55_in_sostenuto(sostenuto, note.key)) {
            sc55_release_pair(t, n);
        }
    });
}
