#pragma once
// The note-on of a part: element selection, voice allocation, the modelled processing time and the key-ons
// (engine_core::note_on, engine_core::allocate_voice).

#include <cstdint>

namespace smu2000 {

// A voice released less than this many samples ago (8 s) is taken only when no slot is free.
inline constexpr uint64_t recent_release_samples = 352801;

// What every element voice of one note-on shares.
struct element_note {
    int32_t part = 0;
    int32_t received_key = 0;
    int32_t sounding_key = 0;
    int32_t key_shift = 0;
    int32_t reference_key = 0;  // the key that chooses the key zone
    int32_t velocity = 0;       // after the part's velocity sense
    int32_t voice_level = 0;    // the voice record's level, 0-99
    bool drum = false;
};

// A voice of the note and the start delay of its element in samples (0: none).
struct note_voice {
    int32_t voice = 0;
    uint64_t delay = 0;
};

// Whether a voice record may start at this program-ROM offset.
bool voice_record_offset_valid(uint32_t offset);

}  // namespace smu2000
