#pragma once
// The per-key parameters of drum parts from the drum setup, the kit's note record or the default record, the key a
// drum instrument is scaled by, the drum equaliser and the direct-wave drum voices that a kit entry carries itself
// (engine_core::drum_param, drum_note_key, drum_eq_registers, build_drum_voice_registers).

#include <cstddef>
#include <cstdint>

namespace smu2000 {

inline constexpr int32_t first_drum_key = 13;
inline constexpr int32_t last_drum_key = 91;

// Slots of a drum key's parameters.
namespace drum_slot {
inline constexpr size_t pitch_coarse = 0;
inline constexpr size_t pitch_fine = 1;
inline constexpr size_t level = 2;
inline constexpr size_t alternate_group = 3;
inline constexpr size_t pan = 4;
inline constexpr size_t receive_note_off = 9;
inline constexpr size_t receive_note_on = 10;
inline constexpr size_t cutoff = 11;
inline constexpr size_t resonance = 12;
inline constexpr size_t attack = 13;
inline constexpr size_t decay1 = 14;
inline constexpr size_t decay2 = 15;
inline constexpr size_t bass_gain = 16;
inline constexpr size_t treble_gain = 17;
inline constexpr size_t bass_frequency = 18;
inline constexpr size_t treble_frequency = 19;
inline constexpr size_t high_pass = 20;
}  // namespace drum_slot

inline bool is_drum_key(int32_t key) {
    return key >= first_drum_key && key <= last_drum_key;
}

}  // namespace smu2000
