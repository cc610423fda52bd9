#pragma once
// The note-on of a part: element selection, voice allocation, the modelled processing time and the key-ons
// (engine_core::note_on, engine_core::allocate_voice).

#include <cstdint>

namespace smu2000 {

// A voice released less than this many samples ago (8 s) is taken only when no slot is free.
inline constexpr uint64_t recent_release_samples = 352801;
inline constexpr uint64_t voice_tick_period = 441;  // samples between ticks of a voice's filter work

// What every element voice of one note-on shares.
struct element_note {
    int32_t part = 0;
    int32_t received_key = 0;
    int32_t sounding_key = 0;
    int32_t key_shift = 0;
    int32_t reference_key = 0;      // the key that chooses the key zone
    int32_t received_velocity = 0;  // as it came, for the panel's meters
    int32_t velocity = 0;           // after the part's velocity sense
    int32_t voice_level = 0;        // the voice record's level, 0-99
    bool drum = false;
};

// A voice of the note and the start delay of its element in samples (0: none).
struct note_voice {
    int32_t voice = 0;
    uint64_t delay = 0;
};

inline constexpr uint64_t voice_records_begin = 0x200EE0;
inline constexpr uint64_t voice_records_end = 0x23CECF;
inline constexpr uint64_t burst_window = 1920;  // 30 samples in 1/64 sample

// Whether a voice record may start at this program-ROM offset.
bool voice_record_offset_valid(uint32_t offset);

// Where a run of note-ons starting now is counted from, in 1/64 sample.
inline uint64_t burst_base(uint64_t now) {
    return now * 64 >= burst_window ? now * 64 - burst_window : 0;
}

}  // namespace smu2000
