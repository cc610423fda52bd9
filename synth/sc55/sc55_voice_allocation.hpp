#pragma once
// The note table (which notes each part holds, which voices each note plays, and the free lists of notes and
// voices) and the voice request table through which a released or stolen voice fades before it is free.

#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr size_t kSc55Parts = 16;
inline constexpr uint8_t kSc55None = 0xFF;
inline constexpr uint8_t kSc55FreeSlot = 0x94;

struct Sc55VoiceSlot {
    uint8_t part;
    uint8_t note;
    uint8_t state;  // 0x94 = free
    uint8_t release;
    uint8_t release_tag;
    uint8_t next_free;
};

struct Sc55NoteSlot {
    uint8_t next;  // toward the newest note of the part
    uint8_t prev;
    uint8_t state;  // 0 key held, 2 released, 0x94 free
    uint8_t key;
    uint8_t flags;  // bit 0 sustained by hold, bit 2 limited-multi tag
    uint8_t note_class;
    uint8_t held;
};

struct Sc55NoteTable {
    std::array<uint8_t, 128> voice_next;
    std::array<uint8_t, 128> voice_prev;
    std::array<uint8_t, 128> voice_owner;
    std::array<uint8_t, 128> voice_partner;
    std::array<uint8_t, 128> note_voice2;
    std::array<uint8_t, 128> note_voice1;
    std::array<Sc55VoiceSlot, 128> voices;
    std::array<Sc55NoteSlot, 128> notes;
    std::array<uint8_t, kSc55Parts> part_head;
    std::array<uint8_t, kSc55Parts> part_tail;
    std::array<uint8_t, kSc55Parts> part_lowest_key;
    std::array<uint8_t, kSc55Parts> part_voice_count;
    std::array<uint8_t, kSc55Parts> part_hold;
    std::array<uint8_t, kSc55Parts> steal_next_part;
    std::array<uint8_t, 128> voice_loudness;
    int8_t voices_to_free;
    uint8_t voice_count;
    uint8_t free_voice_count;
    uint8_t free_note_head;
    uint8_t free_voice_head;
    uint8_t free_voice_tail;
    uint8_t legato_enabled;
};

struct Sc55SostenutoRecord {
    std::array<uint8_t, 16> keys;  // 0xFF ends the list
    uint8_t on;
};

struct Sc55VoiceRequest {
    std::array<int16_t, 3> envelope;
    std::array<int16_t, 2> damp_control;
    uint8_t loop_reported;  // 0xFF once the generator has reported the voice
    uint8_t request;        // 0 none, 2 release, 4 damp
    uint16_t tail_value;
    std::array<uint8_t, 8> tail;  // the last two: the ramp-write flag and the load byte
};

// The note table's empty state: every slot free and linked into its free list; the note table reset's empty
// values. Fails, changing nothing, unless both counts are 1..128.
bool sc55_note_table_init(Sc55NoteTable& table, uint32_t voice_count, uint32_t note_count);

// Every link, owner, partner and head none, and the voice count 24: the state before sc55_note_table_init.
void sc55_note_table_clear(Sc55NoteTable& table, std::array<Sc55SostenutoRecord, kSc55Parts>& sostenuto);
