#pragma once
// Filter, amplitude and pan of a voice: the TVF set-up with its envelope levels, key follow and velocity
// scaling, the cutoff and resonance targets with their ramp control words, the amplitude with its controller
// and LFO modulation, and the pan gains and effect sends.

#include <array>
#include <cstdint>
#include <span>

#include "synth/sc55/voices/sc55_envelope.hpp"

struct Sc55Generator;

struct Sc55TvfEnvelope {
    uint16_t stage;                         // even, 0..22; 12 is the release segment
    Sc55LinearSegment segment;              // the running segment (T1 to L1 at set-up)
    uint8_t release_time;                   // T5
    int16_t release_level;                  // L5
    std::array<uint8_t, 3> segment_times;   // T2..T4
    std::array<int16_t, 3> segment_levels;  // L2..L4
};

struct Sc55TvfTarget {
    uint8_t resonance;  // 8..127
    uint16_t cutoff_level;
    uint16_t cutoff;  // at most 58880
    uint16_t control;
};

struct Sc55TvfParams {
    uint8_t cutoff;         // raw 37
    uint8_t cutoff_offset;  // the part's, 64 = none
    uint8_t lift_limit;     // non-zero lifts the +16 limit of a positive offset
    int16_t controller;
    int16_t lfo1_depth;
    int16_t lfo1_controller_depth;
    int16_t lfo1_output;
    int16_t lfo2_depth;
    int16_t lfo2_controller_depth;
    int16_t lfo2_output;
    Sc55TimeFactors time_factors;
    uint16_t mode;
    uint16_t first_cutoff;
    uint16_t first_control;
    uint8_t resonance;         // raw 38
    uint8_t resonance_offset;  // the part's, 64 = none
    uint8_t resonance_limit;
};

struct Sc55AmpParams {
    std::array<uint8_t, 4> levels;
    uint8_t flag;  // 1: the fourth level byte is the fourth factor
    int16_t controller;
    int16_t lfo1_depth;
    int16_t lfo1_controller_depth;
    int16_t lfo1_output;
    int16_t lfo2_depth;
    int16_t lfo2_controller_depth;
    int16_t lfo2_output;
};

struct Sc55PanSends {
    int8_t pan;      // 0..127, -1 = random
    uint16_t gains;  // left gain high byte, right gain low byte
    uint16_t sends;  // chorus high byte, reverb low byte
};

// Partial pan, part pan, key pan offset, reverb, chorus, rhythm flag, rhythm-key pan, rhythm reverb scale,
// rhythm chorus scale.
using Sc55PanBytes = std::array<uint8_t, 9>;

struct Sc55Cutoff {
    uint16_t value;
    bool valid;
};

bool sc55_tvf_setup(Sc55TvfParams& params, std::span<const uint8_t> raw, uint8_t key, uint8_t velocity,
                    Sc55TvfEnvelope& envelope, Sc55TvfTarget& target, const Sc55SoundTables& tables);
Sc55Cutoff sc55_tvf_cutoff(int32_t level, const Sc55TvfParams& params);
Sc55Cutoff sc55_tvf_target(Sc55TvfTarget& target, int32_t level, const Sc55TvfParams& params, uint32_t rate_index,
                           const Sc55TvfMaps& maps);
void sc55_tvf_levels(Sc55TvfEnvelope& envelope, std::span<const uint8_t> raw, int32_t base, int32_t velocity_factor,
                     uint32_t depth, std::span<const uint8_t> curve);
uint16_t sc55_amplitude(const Sc55AmpParams& params);
bool sc55_pan_sends(Sc55PanSends& out, const Sc55PanBytes& bytes, std::span<const uint8_t> pan_table,
                    const Sc55Generator& generator);
