#pragma once
// What the controller keeps per sounding voice: the state that the voice start builds and the per-tick voice
// update advances (envelopes, filter, pitch, level, pan and sends), and the load values that the voice writer
// hands the generator when a voice starts.

#include <array>
#include <cstdint>

#include "synth/sc55/voices/sc55_envelope.hpp"
#include "synth/sc55/voices/sc55_filter_amp_pan.hpp"
#include "synth/sc55/voices/sc55_pitch.hpp"
#include "synth/sc55/voices/sc55_voice_tick.hpp"

// Voice state codes: twice the amplitude stage while the voice sounds, then the damp and end codes.
inline constexpr uint16_t kSc55CodeSounding = 13;  // codes 1..13 get new generator values
inline constexpr uint16_t kSc55CodeDampAmp = 14;
inline constexpr uint16_t kSc55CodeDampLevel = 16;
inline constexpr uint16_t kSc55CodeEnded = 22;

struct Sc55VoiceState {
    uint8_t active;
    uint8_t part;
    uint8_t note;
    uint8_t partial;
    uint8_t key;  // the played key
    uint8_t velocity;
    uint16_t instrument;
    uint16_t sample_id;
    uint8_t damp_flag;    // 1 for a one-shot sample: reaching its loop point damps the voice
    uint8_t start_flags;  // the key record's flags of its note: kSc55FreshStart, or clear for a continuation
    uint16_t state_code;
    uint8_t release_pending;
    Sc55TvaEnvelope tva;
    std::array<uint8_t, 3> time_sensitivity;  // attack, decay and release tone modify of the part (64 = none)
    Sc55TvfEnvelope tvf;
    Sc55TvfTarget tvf_target;
    Sc55TvfParams tvf_params;
    uint8_t tvf_disabled;
    Sc55Pitch pitch;
    Sc55PitchEnvelope pitch_env;
    Sc55PitchModulation pitch_modulation;
    // The pitch computation's output: the pitch, the tuning it is measured against (the loop's tuning, taken
    // over when the loop is reached), the frequency offset's share and the phase step written to the generator.
    uint32_t pitch_value;
    uint32_t tuning_value;
    int16_t step_offset;
    uint16_t pitch_step;
    uint8_t portamento;  // time byte; bit 7 set = none
    uint8_t frequency_offset;
    Sc55AmpParams amp;
    Sc55LevelState level;
    Sc55LevelBytes level_bytes;
    uint8_t filter_q;
    uint8_t loop_byte;  // bit 0 report the loop, bit 1 high-pass output
};

// The slot takes the pitch envelope's newest pitch, step offset and phase step.
inline void sc55_voice_take_pitch(Sc55VoiceState& state) {
    state.pitch_value = state.pitch_env.modulated;
    state.step_offset = state.pitch_env.step_offset;
    state.pitch_step = state.pitch_env.step;
}

// One voice's load values: wave addresses (bank in the control word's bits 9..11, or an imported bank from
// 0x1000000 up), the control word (bits 0..4 pitch slot, 5 running, 6 alternate loop, 7 reverse), the pitch
// step, the amp, level and cutoff ramp words, the dry left, dry right, reverb and chorus sends (Q6), the filter
// damping and the loop byte.
struct Sc55VoiceLoad {
    uint8_t voice;
    uint32_t address;
    uint32_t loop_start;
    uint32_t end;
    uint16_t control;
    uint16_t pitch_step;
    std::array<uint16_t, 3> ramps;
    std::array<uint8_t, 4> sends;
    uint8_t filter;
    uint8_t loop_byte;
    // The level ramp's starting level and control word, written once the loaded voice has run two samples:
    // the ramp then starts where the envelope starts, not where the damped voice left it.
    uint32_t ramp_level;
    uint16_t ramp_control;
    uint8_t ramp_written;
    uint8_t continuing;  // 0 a fresh voice; a voice that keeps sounding: 1 on its wave, 2 onto a new wave
};

struct Sc55VoiceWriteBatch {
    std::array<Sc55VoiceLoad, 2> entries;
    std::array<Sc55VoiceState, 2> committed;
    uint32_t entry_count;
    uint32_t entry_index;
    uint32_t batch_state;  // 0 idle, 1 load when silent, 2 ramp writes, 3 done, 4 failed
};
