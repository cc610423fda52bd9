#pragma once
// The firmware's life of a sounding voice: the sound registers it writes (envelope, key-on groups, level halves,
// wave bank, sample end and loop start, start position, pitch), the envelope segments it computes at every voice
// event, releases and voice-off, the modulation pass (LFOs, modulation wheel, bend, vibrato, pitch folding at
// the loop) and the mix-level ramps.

#include <array>
#include <cstdint>

#include "synth/cm64/cm32p/controller/cm32p_controller.hpp"
#include "synth/cm64/cm32p/controller/cm32p_part_state.hpp"
#include "synth/cm64/cm32p/voices/cm32p_sound.hpp"

inline constexpr int16_t kCm32pPitchCeiling = 4868;
inline constexpr uint8_t kCm32pFadeRate = 128;
inline constexpr uint8_t kCm32pQuickRelease = 144;
inline constexpr uint8_t kCm32pLowestAudibleTarget = 48;

// The envelope registers' tables: the level a target byte stands for, the change per sample of a rate byte.
const std::array<int32_t, 256>& cm32p_level_table();
const std::array<int32_t, 256>& cm32p_rate_table();

// The target byte whose level is nearest below a level: its exponent and four bits of mantissa.
uint8_t cm32p_level_byte(int32_t level);

// Sound registers of voice v (0-63; 32 up in the second generator), each after the catch-up rule.
int32_t cm32p_sound_set_envelope(Cm32pSound& sound, uint64_t time, int v, uint8_t target, uint8_t rate, bool watch);
void cm32p_sound_catch_up(Cm32pSound& sound, uint64_t time, int group, uint8_t bits);
void cm32p_sound_set_level_low(Cm32pSound& sound, uint64_t time, int v, uint16_t value);
void cm32p_sound_set_bank(Cm32pSound& sound, uint64_t time, int v, uint16_t value);
void cm32p_sound_set_sample_end(Cm32pSound& sound, uint64_t time, int v, uint16_t word);
void cm32p_sound_set_loop_start(Cm32pSound& sound, uint64_t time, int v, uint16_t word);
void cm32p_sound_set_position(Cm32pSound& sound, uint64_t time, int v, uint16_t fraction, uint16_t word);
void cm32p_sound_set_pitch(Cm32pSound& sound, uint64_t time, int v, uint16_t pitch);

// Draws the next watch decision: true in 39 of 125 cases.
bool cm32p_watch_decision(Cm32pPartState& state);

// Stores and sends an envelope segment with a fresh watch decision.
void cm32p_send_envelope(Cm32pPartState& state, Cm32pClock& clock, int v, uint8_t target, uint8_t rate);

// A voice forced to fade out: state 6, active, envelope to level 0 at the fade rate.
void cm32p_force_off(Cm32pPartState& state, Cm32pClock& clock, int v);

// Writes the key-on shadow byte of voice v's group of eight.
void cm32p_write_key_group(Cm32pPartState& state, Cm32pClock& clock, int v);

void cm32p_voice_event(Cm32pPartState& state, Cm32pClock& clock, int v);
void cm32p_voice_off(Cm32pPartState& state, Cm32pClock& clock, int v);
void cm32p_voice_release(Cm32pPartState& state, Cm32pClock& clock, int v);

struct Cm32pSegment {
    uint8_t target;
    uint8_t rate;
    uint8_t next_state;
    uint8_t decay_byte;
};
Cm32pSegment cm32p_envelope_decay(const Cm32pPartState& state, const std::array<uint8_t, 9>& env,
                                  uint8_t velocity_level, uint8_t sensitivity, uint8_t note, uint8_t target,
                                  uint8_t rate);
Cm32pSegment cm32p_release_segment(const Cm32pPartState& state, const std::array<uint8_t, 9>& env, uint8_t key,
                                   uint8_t velocity_level, uint8_t release_offset, int32_t level);

void cm32p_modulation_pass(Cm32pPartState& state, Cm32pClock& clock);
int16_t cm32p_voice_pitch(Cm32pPartState& state, Cm32pClock& clock, int v);
int16_t cm32p_pitch_modulation(Cm32pPartState& state, int v);

// The pitch register a pitch word (256 per semitone) selects through the program ROM's pitch tables.
uint16_t cm32p_pitch_register(const Cm32pPartState& state, int16_t word);
void cm32p_write_pitch(Cm32pPartState& state, Cm32pClock& clock, int v, int16_t word);

void cm32p_ramp_pass(Cm32pPartState& state, Cm32pClock& clock);
void cm32p_part_levels(Cm32pPartState& state, Cm32pClock& clock, int part);

struct Cm32pMixLevels {
    uint8_t a;
    uint8_t b;
};
// A part's two mix levels from its volume, expression and pan; `round_b` rounds the second like the first.
Cm32pMixLevels cm32p_mix_levels(const Cm32pPartState& state, int part, bool round_b);

// Writes one mix level into the DSP step that carries it, for voice v.
void cm32p_write_mix_level(Cm32pPartState& state, Cm32pClock& clock, int v, size_t step_table, uint8_t level);
