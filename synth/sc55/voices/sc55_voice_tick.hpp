#pragma once
// The per-voice tick: how the amplitude envelope, the filter envelope and the level, pan and sends of a voice
// advance by the update periods that have passed.

#include <array>
#include <cstdint>
#include <span>

#include "synth/sc55/voices/sc55_envelope.hpp"
#include "synth/sc55/voices/sc55_filter_amp_pan.hpp"

// Amplitude envelope stages: 0 delay, 1..4 the segments, 5 sustain, 6 release, 7 ended.
inline constexpr uint8_t kSc55TvaSustain = 5;
inline constexpr uint8_t kSc55TvaRelease = 6;
inline constexpr uint8_t kSc55TvaEnded = 7;

// Advances the amplitude envelope by `periods`; s0, s1, s2 the time sensitivities of segments 1-2, 3-4 and the
// release (64 = none). False for a setting with bit 7 set.
bool sc55_amp_envelope_step(Sc55TvaEnvelope& envelope, uint32_t periods, uint8_t s0, uint8_t s1, uint8_t s2,
                            const std::array<uint16_t, 128>& env_time_table);
// The voice's state code of an amplitude stage: 2 x stage, 22 for the end.
uint16_t sc55_tva_state_code(const Sc55TvaEnvelope& envelope);

// 0 failure, 1 nothing new (disabled or past its segments), 2 a new value in the segment.
uint32_t sc55_filter_envelope_step(Sc55TvfEnvelope& envelope, bool disabled, const Sc55TimeFactors& factors,
                                   const std::array<uint16_t, 128>& env_time_table, uint32_t periods);

struct Sc55LevelState {
    uint16_t attack;  // rises 0, 8192, ..., 57344, then 0xFFFF
    uint16_t level;
    uint16_t control;       // amp ramp control word; 0xFF00 = hold
    uint16_t pan_position;  // 0..128, 0xFFFF = random pan (not moved)
    uint16_t gains;         // left gain high byte, right gain low byte
    uint16_t sends;         // chorus high byte, reverb low byte
};

// Voice pan, two pan offsets, chorus send, reverb send, key flag, key pan, key chorus level, key reverb level.
using Sc55LevelBytes = std::array<uint8_t, 9>;

// One level step with the amplitude `amplitude` (the amplitude law's result); the state changes only when
// the step succeeds.
bool sc55_level_step(Sc55LevelState& state, uint16_t amplitude, const Sc55LevelBytes& bytes,
                     std::span<const uint8_t> pan_table);
