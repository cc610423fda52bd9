#pragma once
// The pitch model: pitch in 1/1000 semitone as a 24-bit value (key n = n x 1000), the base pitch of a note,
// the pitch envelope's levels, rates and segments with portamento, the modulated pitch, and the generator's
// phase step (0x4000 = the sample's own rate).

#include <array>
#include <cstdint>
#include <span>

#include "synth/sc55/sound_data/sc55_sound_data.hpp"

inline constexpr uint32_t kSc55PitchMask = 0xFFFFFF;
inline constexpr uint32_t kSc55TopPitch = 127000;

struct Sc55PitchTables {
    std::span<const uint16_t> coarse;  // 47 Q15 ratios in 25.6-cent steps
    std::span<const int32_t> fine;     // 256 Q22 excesses in 0.1-cent steps
};

struct Sc55PitchSetup {
    uint8_t key;
    uint16_t fine_offset;
    uint8_t root_key;
    uint16_t sample_fine;    // 1024 = none
    uint16_t sample_fine_2;  // 1024 = none
    uint8_t pitch_table;     // 0 = none, 1..39
    uint8_t fine_byte;       // raw 11, 64 = none
    uint8_t random_depth;    // raw 12
    uint8_t flags;           // bit 5 start from a given key, bit 7 keep the running offsets
    uint8_t start_key;       // 255 = none
};

struct Sc55Pitch {
    uint32_t pitch;
    uint32_t root_pitch;
    uint32_t root_pitch_2;
    uint8_t random;
    uint32_t offset_accumulated;
    uint32_t glide_offset;
};

struct Sc55PitchEnvelope {
    uint16_t stage;     // even, 0..22
    uint16_t position;  // 0..0xFFFF through the segment
    int16_t carry;
    uint32_t from;
    uint32_t to;
    uint16_t rate;
    uint8_t falling;                    // 2 when `to` < `from`
    std::array<uint32_t, 3> level;      // levels 1..3
    std::array<uint16_t, 4> durations;  // the rates of stages 4, 6, 8 and 12
    uint32_t level_release;
    uint32_t value;
    uint32_t modulated;
    uint32_t glide;       // signed 24-bit portamento offset still to go
    int16_t step_offset;  // the frequency offset's share of the step
    uint16_t step;
};

struct Sc55PitchModulation {
    int16_t controller;
    int16_t lfo1_depth;
    int16_t lfo1_controller_depth;
    int16_t lfo1_output;
    int16_t lfo2_depth;
    int16_t lfo2_controller_depth;
    int16_t lfo2_output;
    int16_t fine;  // centred on 1024
    int16_t offset;
};

struct Sc55PitchLevels {
    uint16_t depth;
    uint32_t start;
    std::array<uint32_t, 4> levels;
    uint8_t direction;  // 0 rising, 2 falling
    bool valid;
};

struct Sc55EnvRates {
    std::array<uint16_t, 2> key_factor;
    uint16_t velocity_factor;
    std::array<uint16_t, 5> rates;  // 0x80000 / duration, 0xFFFF below 9
    bool valid;
};

// The phase step of `pitch` on a sample tuned to `tuning` (the root pitch), with `step_offset` added:
// 0x4000 at the tuning, halved per octave down, 0xFFFF from two octaves up, and 0 beyond 16 octaves down.
uint16_t sc55_phase_step(uint32_t pitch, uint32_t tuning, int16_t step_offset, const Sc55PitchTables& tables);
// The step that a frequency offset byte (centred on 128) adds for a sample with root pitch `root`.
int16_t sc55_frequency_step_offset(uint32_t root, uint8_t frequency_offset, const Sc55PitchTables& tables);
// The phase step of pitch `pitch` + `delta` for a sample whose root is `root`; stores the 24-bit pitch back.
uint16_t sc55_pitch_step(uint32_t& pitch, int32_t delta, uint32_t root, uint8_t frequency_offset,
                         const Sc55PitchTables& tables);
bool sc55_pitch_base(Sc55Pitch& pitch, const Sc55PitchSetup& setup, const Sc55SoundTables& tables, uint16_t noise);
uint32_t sc55_pitch_modulated(uint32_t pitch, const Sc55PitchModulation& modulation);
Sc55PitchLevels sc55_pitch_env_levels(uint32_t base, std::span<const uint8_t> raw, uint8_t velocity, uint8_t random,
                                      const Sc55SoundTables& tables);
Sc55EnvRates sc55_env_rates(std::span<const uint8_t> raw, uint8_t key, uint8_t velocity, const Sc55SoundTables& tables);

struct Sc55PitchContext {
    const Sc55PitchModulation* modulation;
    uint8_t portamento;  // time byte; bit 7 set = none
    std::span<const uint16_t> portamento_rate_table;
    uint32_t root_pitch;
    uint8_t frequency_offset;
    Sc55PitchTables tables;
};

// 0 failure, 1 unchanged, 2 changed.
uint32_t sc55_pitch_env_start(Sc55PitchEnvelope& env, const Sc55PitchContext& context);
uint32_t sc55_pitch_env_advance(Sc55PitchEnvelope& env, uint32_t ticks, bool reaim, const Sc55PitchContext& context);
