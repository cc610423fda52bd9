#pragma once
// The SC-55 reverb and chorus network: one shared delay memory of 16384 floats addressed relative to a
// position that moves down one per sample, four diffusers, two damped feedback loops, eight output taps and
// a two-tap modulated chorus. Computes in single precision, clamping every stored value to 20 bits.

#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr size_t kSc55EffectOffsets = 22;
inline constexpr size_t kSc55EffectCoefficients = 13;
inline constexpr size_t kSc55EffectDelaySize = 16384;
inline constexpr size_t kSc55EffectOutputs = 6;

// One coefficient word w decoded: k from its signed high byte, g from its signed low byte, both / 32.
struct Sc55EffectCoefficient {
    float k;
    float k_half;
    float g;
    uint8_t enabled;  // (low byte & 0x30) != 0
};
static_assert(sizeof(Sc55EffectCoefficient) == 16);

// The loop feedback gain's ramp; `control` has the layout of a voice ramp's control word.
struct Sc55EffectRamp {
    uint16_t control;
    uint16_t current;  // 15 bits; gain = signed (current >> 8) / 32
};
static_assert(sizeof(Sc55EffectRamp) == 4);

struct Sc55Effects {
    std::array<uint16_t, kSc55EffectOffsets> offsets;                         // O0..O21, used modulo 16384
    std::array<Sc55EffectCoefficient, kSc55EffectCoefficients> coefficients;  // C0..C12
    uint32_t lfo_position;                                                    // 20-bit chorus modulation position
    uint32_t lfo_low;
    uint32_t lfo_high;
    uint16_t lfo_phase;  // 14-bit fraction of the position
    uint16_t lfo_rate;
    uint8_t lfo_backward;
    uint8_t lfo_alternate;  // 1 = triangle, 0 = saw
    uint8_t lfo_down;
    Sc55EffectRamp feedback_ramp;
    uint16_t tap_a;
    uint16_t tap_b;
    float reverb_in_state;
    float chorus_in_state;
    float damp1_state;
    float damp2_state;
    std::array<float, kSc55EffectDelaySize> delay;
};
static_assert(offsetof(Sc55Effects, coefficients) == 44);
static_assert(offsetof(Sc55Effects, lfo_position) == 252);
static_assert(offsetof(Sc55Effects, feedback_ramp) == 272);
static_assert(offsetof(Sc55Effects, reverb_in_state) == 280);
static_assert(offsetof(Sc55Effects, delay) == 296);

using Sc55EffectSet = std::array<float, kSc55EffectOutputs>;

// Flags of one sample: bit 16 = the generator has started, bits 0..13 = the tick (delay-line position).
inline constexpr uint32_t kSc55EffectsStarted = 0x10000;

Sc55EffectCoefficient sc55_decode_effect_coefficient(uint16_t word);

// A zeroed unit with the triangle modulation.
void sc55_effects_reset(Sc55Effects& unit);

// One sample. `out_a` receives the contributions to the outputs (left reverb, right reverb, tap A left,
// tap A right, tap B left, tap B right); `out_b` those to the effect inputs (left reverb to chorus, right
// reverb to chorus, tap A to reverb, tap A to chorus, tap B to reverb, tap B to chorus).
void sc55_effects_process(Sc55Effects& unit, uint32_t flags, uint8_t warm, float reverb_in, float chorus_in,
                          Sc55EffectSet& out_a, Sc55EffectSet& out_b);
void sc55_effects_ramp(Sc55EffectRamp& ramp, uint32_t flags, uint8_t warm);
void sc55_effects_network(Sc55Effects& unit, uint32_t position, float fb, float wa, float wb, float reverb_in,
                          float chorus_in, Sc55EffectSet& out_a, Sc55EffectSet& out_b);
