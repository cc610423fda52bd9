#pragma once
// How a note reaches an instrument's partials: the key-range and velocity-sense gate, the choice of the
// partials that play at a velocity with their levels, the key-follow pitch with scale tuning, and the lookup
// of a partial's sample zone and wave addresses for the key.

#include <array>
#include <cstdint>

#include "synth/sc55/sound_data/sc55_sound_data.hpp"

struct Sc55VelocityGate {
    uint8_t key_low;
    uint8_t key_high;
    uint8_t depth;   // 64 = unchanged velocity
    uint8_t offset;  // 64 = unchanged velocity
    uint16_t exempt_parts;
};

struct Sc55GateResult {
    uint8_t code;  // 0 invalid, 1 velocity 0, 3 nothing plays, 4 key out of range, 5 passes
    uint8_t velocity;
};

struct Sc55PartialLevels {
    uint8_t base;
    uint8_t mapped;
    uint8_t curve_value;
    uint8_t in_range;
};

struct Sc55PartialChoice {
    uint16_t instrument;
    uint8_t key;
    uint8_t velocity;
    uint8_t enables;  // bit 0 partial 1 plays, bit 1 partial 2 plays
    uint8_t count;
    uint8_t base;
    std::array<Sc55PartialLevels, 2> partials;
};

struct Sc55KeyPitch {
    uint8_t key;
    uint16_t fraction;  // 1/1000 semitone
    bool valid;
};

// A partial's wave for a key: the pitch key, the zone key and the sample's addresses (24 bits each, the
// sample's high address byte in bits 24..31). A silent zone is valid with `silent` set.
struct Sc55KeyedPartial {
    Sc55KeyPitch pitch;
    uint8_t zone_key;
    uint16_t sample_id;
    uint32_t start;
    uint32_t loop_start;
    uint32_t end;
    bool silent;
    bool valid;
};

Sc55GateResult sc55_velocity_gate(uint32_t part, uint8_t key, uint8_t velocity, const Sc55VelocityGate& gate);

// The partials of `enables` that play at `velocity`, with their levels; `soft` lowers the curve index.
Sc55PartialChoice sc55_select_partials(uint8_t enables, uint8_t velocity, const Sc55Partial& partial1,
                                       const Sc55Partial& partial2, uint8_t base, bool soft,
                                       const std::array<std::array<uint8_t, 256>, 16>& curves);

// `key_with_offsets` is the key after the part's transposition, `key` the played key, `scale_key` the key whose
// pitch class picks the scale-tuning byte (64 = none).
Sc55KeyPitch sc55_key_follow_pitch(uint8_t key_with_offsets, uint8_t key, uint8_t scale_key, const Sc55Partial& partial,
                                   const std::array<uint8_t, 12>& scale_tuning);

// `portamento_key` 0xFF = none.
Sc55KeyedPartial sc55_partial_setup_keyed(const Sc55Partial& partial, uint8_t key_with_offsets, uint8_t key,
                                          uint8_t portamento_key, const std::array<uint8_t, 12>& scale_tuning,
                                          const Sc55SampleBank& bank);

// The sample descriptor of `id`, or null.
const Sc55Sample* sc55_find_sample(const Sc55SampleBank& bank, uint16_t id);
