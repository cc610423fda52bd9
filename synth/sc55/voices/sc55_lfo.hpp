#pragma once
// The two LFOs of a voice: a delay, a fade-in of the depths, a rate from the sound data's table plus a
// controller offset, and one of seven shapes (sine, square, sawtooth, triangle, three random ones). Voices of
// one part, instrument and partial may share a running LFO.

#include <array>
#include <cstdint>
#include <span>

struct Sc55Generator;

struct Sc55Lfo {
    std::array<int16_t, 3> depth;
    std::array<int16_t, 3> current;  // the depths as faded in
    uint16_t delay_position;         // 0xFFFF = over
    uint16_t fade_position;
    uint16_t delay_rate;
    uint16_t fade_rate;
    uint8_t rate_index;
    uint8_t shape;  // 0..6
    int16_t rate_offset;
    uint16_t phase;
    int16_t held;  // the last random value
    int16_t smoothed;
    int16_t output;
    uint8_t share_state;  // LFO1: 128 = its own
    uint8_t rate_parameter;
    uint8_t share_flag;
    uint16_t stage;  // copy of the voice's envelope stage word
    uint16_t instrument;
    uint8_t group;  // LFO1: the group byte; LFO2: the partial index
    uint8_t part;
    uint8_t shared;  // LFO2: 255 when copied from another voice
};

struct Sc55LfoParams {
    uint8_t shape_byte;  // low nibble shape code, bit 4 share, bits 6..7 start phase
    uint8_t rate;
    uint8_t delay;
    uint8_t fade;
    uint8_t depth;  // bit 7 negative
    uint8_t rate_offset;
    uint8_t depth_offset;
    uint8_t delay_offset;
};

// The sound data's LFO tables: the time table and the depth curve are parts of `lfo_tables`.
struct Sc55LfoTables {
    std::span<const uint16_t> time_table;   // 256
    std::span<const uint16_t> depth_curve;  // 128 signed
    std::span<const uint16_t> rate_table;   // 256
    std::span<const uint8_t> sine_table;    // 130
};

using Sc55LfoSet = std::array<Sc55Lfo, 128>;

uint8_t sc55_lfo_shape_of(uint8_t shape_byte);
bool sc55_lfo_shape(Sc55Lfo& lfo, uint8_t shape, uint32_t step, std::span<const uint8_t> sine_table,
                    const Sc55Generator& generator);
bool sc55_lfo_tick(Sc55Lfo& lfo, uint32_t ticks, const Sc55LfoTables& tables, const Sc55Generator& generator);
// 0 failure, 1 started, 2 shared.
uint32_t sc55_lfo1_setup(uint32_t voice, Sc55LfoSet& lfo1, const Sc55LfoParams& params, const Sc55LfoTables& tables,
                         const Sc55Generator& generator);
// `raw` is the partial's raw bytes (4 shape byte, 5 rate, 6 delay, 7 fade).
uint32_t sc55_lfo2_setup(uint32_t voice, Sc55LfoSet& lfo2, std::array<uint8_t, 128>& lfo2_source,
                         std::span<const uint8_t> raw, const Sc55LfoTables& tables, const Sc55Generator& generator);

// The per-update advance of a voice's LFO1 with its part's vibrato bytes (`vibrato_rate`, `vibrato_depth`) and
// its partial's base depth byte. A voice sharing another's LFO1 copies the partner's running state while the
// partner still sounds with the same identity; otherwise it takes over as the owner for every voice that shared
// the partner and runs on its own. False on a share link or shape out of range.
bool sc55_lfo1_step(uint32_t voice, Sc55LfoSet& lfo1, uint8_t depth_byte, uint8_t vibrato_rate, uint8_t vibrato_depth,
                    uint32_t periods, const Sc55LfoTables& tables, const Sc55Generator& generator);
// The second voice of a note takes the running LFO1 of the first, with its own depths faded in as far; both
// indexes below 128.
void sc55_lfo1_copy_to_pair(Sc55LfoSet& lfo1, uint32_t to, uint32_t from, uint8_t depth_byte, uint8_t vibrato_depth,
                            const Sc55LfoTables& tables);
// The same for LFO2, whose partner is `lfo2_source`[voice].
bool sc55_lfo2_step(uint32_t voice, Sc55LfoSet& lfo2, std::array<uint8_t, 128>& lfo2_source, uint32_t periods,
                    const Sc55LfoTables& tables, const Sc55Generator& generator);
