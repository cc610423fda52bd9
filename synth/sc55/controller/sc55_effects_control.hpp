#pragma once
// Reverb and chorus parameter changes reach the effects unit step by step, once per controller tick, as the
// device moves them: a new reverb character or chorus delay, rate or depth fades the effect out, clears it,
// waits, loads the new program and fades back in; a level, feedback, send or filter change is ramped.

#include <array>
#include <cstddef>
#include <cstdint>

#include "synth/sc55/generator/sc55_generator.hpp"

// The control ROM's effect tables (16-bit words in host order).
struct Sc55EffectTables {
    std::array<uint16_t, 8> reverb_pre_lpf;  // C0 word by reverb pre-LPF 0..7
    std::array<uint16_t, 8> chorus_pre_lpf;  // C1 word by chorus pre-LPF
    std::array<std::array<uint16_t, 26>, 8> reverb_programs;
    std::array<std::array<uint8_t, 6>, 8> reverb_macros;
    std::array<std::array<uint8_t, 7>, 8> chorus_macros;
};
static_assert(sizeof(Sc55EffectTables) == 552);
static_assert(offsetof(Sc55EffectTables, reverb_macros) == 448);

// The wanted reverb settings and the state of their change; the parameter writers fill it through
// sc55_reverb_update_set and sc55_effects_control carries it out.
struct Sc55ReverbControl {
    uint8_t character;
    uint8_t pre_lpf;
    uint8_t level;
    uint8_t time;
    uint8_t delay_feedback;
    uint8_t to_chorus;  // the GS value halved
    uint16_t state;     // 0 idle, 2 fading out, 4 clearing, 6 waiting, 8 loading, 10 fading in, 12 adjusting
    uint8_t changes;    // state 12: 0x01 pre-LPF, 0x02 level, 0x04 time, 0x08 feedback, 0x10 send, 0x20 pre-LPF in
    uint16_t output;    // C7 and C8: high byte level, low byte send to chorus
    uint16_t pre_lpf_current;
    uint16_t pre_lpf_target;
    uint8_t countdown;
};

struct Sc55ChorusControl {
    uint8_t pre_lpf;
    uint8_t level;
    uint8_t feedback;  // halved
    uint8_t delay;
    uint8_t rate;
    uint8_t depth;
    uint8_t to_reverb;  // halved
    uint16_t state;     // 0 idle, 2 fading out, 4 waiting, 6 loading, 8 fading in, 10 adjusting
    uint8_t changes;    // state 10: 0x01 pre-LPF, 0x02 level, 0x04 feedback, 0x08 send, 0x10 pre-LPF in
    uint8_t level_current;
    uint8_t feedback_current;
    uint8_t to_reverb_current;
    uint16_t pre_lpf_current;
    uint16_t pre_lpf_target;
    uint8_t countdown;
};

// GS order: character, pre-LPF, level, time, delay feedback, send to chorus (not yet halved).
using Sc55ReverbValues = std::array<uint8_t, 6>;
// GS order: pre-LPF, level, feedback, delay, rate, depth, send to reverb (feedback and send not yet halved).
using Sc55ChorusValues = std::array<uint8_t, 7>;

void sc55_reverb_update_set(Sc55ReverbControl& control, const Sc55ReverbValues& values);
void sc55_chorus_update_set(Sc55ChorusControl& control, const Sc55ChorusValues& values);

// One step of each change in progress; false when a state or value has no step (the controller then fails).
bool sc55_reverb_step(Sc55ReverbControl& control, const Sc55EffectTables& tables, uint8_t character,
                      Sc55Generator& generator);
bool sc55_chorus_step(Sc55ChorusControl& control, const Sc55EffectTables& tables, Sc55Generator& generator);
