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

// A quick damp's stage words (the amp ramp falls when it is the louder one, else the level ramp) and the rate
// code of its fall.
inline constexpr int16_t kSc55DampStageAmp = 18;
inline constexpr int16_t kSc55DampStageLevel = 20;
inline constexpr int16_t kSc55DampRate = 182;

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

struct Sc55Generator;
struct Sc55VoiceReserve;

using Sc55VoiceRequests = std::array<Sc55VoiceRequest, 128>;

struct Sc55NoteRequest {
    uint8_t part;
    uint8_t note_class;
    uint8_t key;
    uint8_t held;
    uint8_t partial_count;  // 1 or 2
};

struct Sc55TakenNote {
    uint8_t note;
    uint8_t voice1;
    uint8_t voice2;  // 0xFF for a one-partial note
    bool valid;
};

struct Sc55KillResult {
    uint8_t next;  // the killed note's old `next` link, so that a walk can go on
    bool ok;
};

struct Sc55StealResult {
    bool enough;
    bool valid;
};

// Takes a free note, appends it at the part's tail and gives it one or two free voices.
Sc55TakenNote sc55_take_note_and_voices(Sc55NoteTable& table, const Sc55NoteRequest& request);

// Legato: the part's note n, with every voice it plays, becomes the part's newest note, held on `key`. The note
// and its voices, as sc55_take_note_and_voices answers them.
Sc55TakenNote sc55_reuse_note_voices(Sc55NoteTable& table, uint8_t part, uint8_t note, uint8_t key, uint8_t note_class);

// Unlinks voice v from note n of part p and frees it (at the free list's head with `to_head`, else its tail);
// a note left without voices is freed as well.
bool sc55_free_voice(Sc55NoteTable& table, uint8_t voice, uint8_t note, uint8_t part, bool to_head);

// Damps every voice of note n quickly (a damp request and a fast fall of the generator voice's louder ramp)
// and frees the voices and the note.
Sc55KillResult sc55_kill_note(Sc55NoteTable& table, Sc55VoiceRequests& requests, uint8_t note, uint8_t part,
                              Sc55Generator& generator, bool to_head = false);

// The assign-mode rule for a new note on `key`: single mode kills the part's notes on the key, limited-multi
// tags them and kills the one already tagged.
bool sc55_apply_assign_mode(Sc55NoteTable& table, Sc55VoiceRequests& requests, uint8_t part, uint8_t key,
                            uint8_t note_class, uint8_t mode, const Sc55SostenutoRecord& sostenuto,
                            Sc55Generator& generator);

// Kills every note of the part with the class (none for class 0); returns the count, or -1 when a walk fails.
int32_t sc55_kill_exclusive_group(Sc55NoteTable& table, Sc55VoiceRequests& requests, uint8_t part, uint8_t note_class,
                                  Sc55Generator& generator);

// Frees voices for `count` new voices of part p by stealing along the stealing order within the reserves.
Sc55StealResult sc55_steal_voices(Sc55NoteTable& table, Sc55VoiceRequests& requests, const Sc55VoiceReserve& reserve,
                                  uint8_t part, uint8_t count, Sc55Generator& generator);
