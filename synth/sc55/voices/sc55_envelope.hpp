#pragma once
// Envelope segments: where an envelope should be now within a segment and the ramp control word that takes the
// generator's ramp there; the start of the TVA envelope at note-on; the linear segments of the TVF envelope; and
// the eleven controller modulation amounts of a voice.

#include <array>
#include <cstdint>

#include "synth/sc55/sound_data/sc55_sound_data.hpp"

struct Sc55SegmentResult {
    uint32_t position;  // low 16 bits progress 0..0xFFFF, high 16 bits ticks left over after the end
    uint16_t level;     // target byte in the high 8 bits
    uint16_t control;   // ramp control word; 0xFF00 leaves the ramp unchanged
    uint8_t valid;
};

struct Sc55TvaEnvelope {
    std::array<uint16_t, 5> times;            // low 7 bits the time byte, bit 10 set = exponential shape
    std::array<uint16_t, 2> velocity_factor;  // Q8
    std::array<uint8_t, 4> levels;
    std::array<uint16_t, 2> key_factor;  // Q8
    uint16_t delay_rate;                 // 0 when the envelope starts at once
    uint8_t segment;
    uint32_t position;
    uint16_t segment_time;
    uint8_t start_level;
    uint8_t target_level;
    uint16_t level;
    uint16_t control;
    uint16_t delay_total;  // 0xFFFF when the envelope starts at once
};

struct Sc55LinearSegment {
    uint16_t position;
    uint16_t carry;  // ticks past the end
    uint8_t time;
    int16_t value;
    int16_t start;
    int16_t target;
    uint16_t step;  // 8 while running; the duration when the segment completed at once
};

struct Sc55TimeFactors {
    std::array<uint16_t, 2> key_factor;       // Q8
    std::array<uint16_t, 2> velocity_factor;  // Q8
    std::array<uint8_t, 3> time_offset;       // 64 = none
    uint8_t offset_enable;
};

// In the order pitch, TVF cutoff, amplitude, LFO1 rate, LFO2 rate, LFO1 TVA depth, LFO2 TVA depth, LFO1 TVF
// depth, LFO2 TVF depth, LFO1 pitch depth, LFO2 pitch depth.
using Sc55ControllerAmounts = std::array<int16_t, 11>;

struct Sc55ControllerAmount {
    int16_t amount;
    uint16_t raw;
    int32_t cost;
    bool overflow;
};

struct Sc55TvaStart {
    Sc55TvaEnvelope envelope;
    bool valid;
};

extern const std::array<uint16_t, 257> sc55_exp_curve;

uint8_t sc55_rate_code(uint16_t difference, uint32_t count);
// x >= 0xFF0000 ? 0xFFFF : x >> 8: a product of two 16-bit values back to 16 bits with saturation.
uint32_t sc55_sat16(uint32_t x);
// The Q8 time factor of a key through curve byte x with sensitivity s (44..84); false for a bad setting.
bool sc55_key_time_factor(uint8_t x, uint8_t s, const std::array<uint16_t, 256>& follow_factor, uint16_t& factor);
// The Q8 time factor of a velocity with sensitivity s (44..84).
bool sc55_velocity_time_factor(uint8_t s, uint8_t velocity, uint16_t& factor);
Sc55SegmentResult sc55_env_segment(uint32_t duration, uint32_t elapsed, uint32_t position, uint8_t start_level,
                                   uint8_t target_level, bool exponential, uint16_t ramp_level);
Sc55TvaStart sc55_tva_env_start(const Sc55Instrument& instrument, uint32_t partial, uint16_t sample_id, uint8_t key,
                                uint8_t velocity, uint8_t attack_offset, const Sc55SoundData& sound_data);
bool sc55_linear_segment(Sc55LinearSegment& segment, uint32_t kind, const Sc55TimeFactors& factors,
                         const std::array<uint16_t, 128>& time_table, uint32_t elapsed);
// Destination 0..10 in GS order: pitch, TVF cutoff, amplitude, LFO1 rate, LFO1 pitch depth, LFO1 TVF depth,
// LFO1 TVA depth, LFO2 rate, LFO2 pitch depth, LFO2 TVF depth, LFO2 TVA depth.
Sc55ControllerAmount sc55_controller_amount(uint32_t destination, uint8_t depth, uint8_t value,
                                            const std::array<int16_t, 5>& sources);
Sc55ControllerAmounts sc55_controller_amounts(uint8_t poly_pressure, const std::array<uint8_t, 11>& paf_depths,
                                              const std::array<std::array<int16_t, 11>, 5>& part_amounts);
