/*
 * Puts the note table into its two starting states: free lists linked and ready, or blank with no
 * slot in a list. Links are 8-bit slot numbers, with kSc55None ending a list.
 */
#include "synth/sc55/sc55_voice_allocation.hpp"

bool sc55_note_table_init(Sc55NoteTable& table, uint32_t voice_count, uint32_t note_count) {
    if (voice_count < 1 || voice_count > 128 || note_count < 1 || note_count > 128) return false;
    table.voice_count = uint8_t(voice_count);
    for (uint32_t v = 0; v < 128; ++v) {
        table.voice_next[v] = kSc55None;
        table.voice_prev[v] = kSc55None;
        Sc55VoiceSlot& slot = table.voices[v];
        slot.release = 0;
        slot.state = kSc55FreeSlot;
        // Voices are linked downward: with 24 voices the list runs 23, 22 and so on to 0, which is
        // the tail. Slots from voice_count up are marked free but belong to no list.
        slot.next_free = v < voice_count && v > 0 ? uint8_t(v - 1) : kSc55None;
    }
    table.free_voice_head = uint8_t(voice_count - 1);
    table.free_voice_tail = 0;
    table.free_voice_count = uint8_t(voice_count);
    for (uint32_t n = 0; n < note_count; ++n) {
        Sc55NoteSlot& note = table.notes[n];
        // Notes are linked upward from 0, the reverse of the voices.
        note.next = n + 1 < note_count ? uint8_t(n + 1) : kSc55None;
        note.prev = kSc55None;
        note.state = kSc55FreeSlot;
        note.key = kSc55None;
        table.note_voice1[n] = kSc55None;
        table.note_voice2[n] = kSc55None;
    }
    table.free_note_head = 0;
    for (uint32_t p = 0; p < kSc55Parts; ++p) {
        table.part_head[p] = kSc55None;
        table.part_tail[p] = kSc55None;
        table.part_lowest_key[p] = 127;
        table.part_voice_count[p] = 0;
        table.part_hold[p] &= uint8_t(~1u);
        // The steal chain runs from part 15 down to part 0, where it ends.
        table.steal_next_part[p] = p == 0 ? kSc55None : uint8_t(p - 1);
    }
    return true;
}

void sc55_note_table_clear(Sc55NoteTable& table, std::array<Sc55SostenutoRecord, kSc55Parts>& sostenuto) {
    // Zeroing alone would not do: 0 is a valid voice or note number, so the links are then set to
    // kSc55None.
    table = Sc55NoteTable{};
    table.voice_next.fill(kSc55None);
    table.voice_prev.fill(kSc55None);
    table.voice_owner.fill(kSc55None);
    table.voice_partner.fill(kSc55None);
    table.note_voice2.fill(kSc55None);
    table.note_voice1.fill(kSc55None);
    table.free_note_head = kSc55None;
    table.free_voice_head = kSc55None;
    table.free_voice_tail = kSc55None;
    table.voice_count = 24;
    for (Sc55SostenutoRecord& record : sostenuto) {
        record = Sc55SostenutoRecord{};
        record.keys.fill(kSc55None);
    }
}
