#pragma once
// Every sounding voice keeps a copy of the part, system and rhythm-key values that shape its sound; the voice
// start and the per-tick voice update read the copy, and every message that changes those values refreshes the
// copies of all sounding voices.

#include <array>
#include <cstdint>

struct Sc55Controller;

// The per-voice parameter record. The `setup_` fields belong to the voice set-up, which fills the whole record
// for a starting voice; the others are the part's values that the refresh writes.
struct Sc55VoicePartValues {
    uint16_t setup_word;
    uint16_t attack_decay;  // tone modify attack (low byte) and decay (high byte)
    uint8_t release;
    uint8_t setup_byte;
    std::array<uint8_t, 8> setup_pairs;
    uint8_t attack;
    uint8_t decay;
    uint8_t release_2;
    uint8_t cutoff;
    uint8_t setup_before_resonance;
    uint8_t resonance;
    uint8_t setup_after_resonance;
    uint16_t master_tune;
    int16_t fine_tune;  // 0.1 cent
    uint8_t portamento_time;
    uint8_t pitch_fine_offset;
    uint8_t expression;
    uint8_t level;
    uint8_t master_volume;
    uint8_t key_level;
    uint8_t is_rhythm;
    uint8_t pan;
    uint8_t setup_after_pan;
    uint8_t master_pan;
    uint8_t chorus_send;
    uint8_t reverb_send;
    uint8_t is_rhythm_2;
    uint8_t key_pan;
    uint8_t key_chorus;
    uint8_t key_reverb;
};

// The part's vibrato rate, depth and delay as the voice sees them (64 = no change), after the voice writer's
// own values.
struct Sc55VoiceVibrato {
    std::array<uint8_t, 4> writer;
    uint8_t rate;
    uint8_t depth;
    uint8_t delay;
};

// The values a record holds after a voice-control reset.
Sc55VoicePartValues sc55_voice_part_values_reset();

// Fills the part's fields of `record` for a voice of `part` playing `key`; `map` 0 or 1 for a rhythm note of that
// rhythm map, 0xFF for a melodic note (whose key fields stay).
void sc55_voice_part_values(const Sc55Controller& controller, uint32_t part, Sc55VoicePartValues& record, uint8_t map,
                            uint8_t key);

// Refreshes the copies of every voice in use.
void sc55_refresh_voices(Sc55Controller& controller);
