#pragma once
// The synthesised LA partial: a pulse wave with two zero crossings per cycle, each edge smoothed by a half-sine
// segment whose length follows the cutoff, optionally multiplied by a cosine of the phase and with a decaying
// resonance that restarts at each crossing. All in 32-bit integers in the log domain: levels are summed and one
// final lookup turns a level into a linear amplitude, the sign travelling beside it as a single bit.
//
// Eight renderer types (bit 0 swept, bit 1 resonance, bit 2 cosine), each for runs of 16, of 32 and of any
// length from 1 to 32; the three forms of a type give identical output.

#include <cstdint>

#include "synth/cm64/la/la_synth.hpp"

struct LaWaveParams {
    int32_t phase;  // 26 bits; one cycle is 2^19 units
    uint32_t phase_step;
    int32_t polarity;  // 0 or 1, XORed into every sign
    int32_t res_decay;
    uint32_t cutoff_byte;  // swept
    uint32_t pw_byte;      // swept
    int32_t res_base;      // swept: 256 * (resonance + 32), 0 without resonance
    int32_t level_sel;     // swept: negative = the group level of each sample, else a fixed level base
    uint8_t run_flag;      // swept: one parameter set per stretch of equal cutoff ramp values
    int32_t threshold;     // fixed
    int32_t slope_lo;      // fixed
    int32_t slope_hi;      // fixed
    int32_t res_amount;    // fixed
    int32_t level_offset;  // fixed
    const uint16_t* group_pw;
    const uint16_t* group_cutoff;
    const uint16_t* group_level;
    const int32_t* cutoff_ramp;
    const int32_t* amp_ramp;
};

enum LaWaveType : int { kLaWaveSwept = 1, kLaWaveResonance = 2, kLaWaveCosine = 4 };

// Every type above 6 selects the type-7 renderer.
void la_wave_render_16(const LaPartialBank& bank, int type, const LaWaveParams& params, int count, int32_t* out);
void la_wave_render_32(const LaPartialBank& bank, int type, const LaWaveParams& params, int count, int32_t* out);
void la_wave_render_any(const LaPartialBank& bank, int type, const LaWaveParams& params, int count, int32_t* out);

// The swept types' per-sample parameters: threshold, low and high slope, resonance amount and level offset.
void la_wave_sweep_params(const LaPartialBank& bank, const LaWaveParams& params, int count, int32_t* threshold,
                          int32_t* slope_lo, int32_t* slope_hi, int32_t* res_amount, int32_t* level_offset);

using LaWaveRenderer = void (*)(const LaPartialBank& bank, const LaWaveParams& params, int count, int32_t* out);

void la_wave_pulse_16(const LaPartialBank&, const LaWaveParams&, int, int32_t*);
void la_wave_pulse_32(const LaPartialBank&, const LaWaveParams&, int, int32_t*);
void la_wave_pulse_any(const LaPartialBank&, const LaWaveParams&, int, int32_t*);
void la_wave_pulse_swept_16(const LaPartialBank&, const LaWaveParams&, int, int32_t*);
void la_wave_pulse_swept_32(const LaPartialBank&, const LaWaveParams&, int, int32_t*);
void la_wave_pulse_swept_any(const LaPartialBank&, const LaWaveParams&, int, int32_t*);
void la_wave_pulse_res_16(const LaPartialBank&, const LaWaveParams&, int, int32_t*);
void la_wave_pulse_res_32(const LaPartialBank&, const LaWaveParams&, int, int32_t*);
void la_wave_pulse_res_any(const LaPartialBank&, const LaWaveParams&, int, int32_t*);
void la_wave_pulse_res_swept_16(const LaPartialBank&, const LaWaveParams&, int, int32_t*);
void la_wave_pulse_res_swept_32(const LaPartialBank&, const LaWaveParams&, int, int32_t*);
void la_wave_pulse_res_swept_any(const LaPartialBank&, const LaWaveParams&, int, int32_t*);
void la_wave_cospulse_16(const LaPartialBank&, const LaWaveParams&, int, int32_t*);
void la_wave_cospulse_32(const LaPartialBank&, const LaWaveParams&, int, int32_t*);
void la_wave_cospulse_any(const LaPartialBank&, const LaWaveParams&, int, int32_t*);
void la_wave_cospulse_swept_16(const LaPartialBank&, const LaWaveParams&, int, int32_t*);
void la_wave_cospulse_swept_32(const LaPartialBank&, const LaWaveParams&, int, int32_t*);
void la_wave_cospulse_swept_any(const LaPartialBank&, const LaWaveParams&, int, int32_t*);
void la_wave_cospulse_res_16(const LaPartialBank&, const LaWaveParams&, int, int32_t*);
void la_wave_cospulse_res_32(const LaPartialBank&, const LaWaveParams&, int, int32_t*);
void la_wave_cospulse_res_any(const LaPartialBank&, const LaWaveParams&, int, int32_t*);
void la_wave_cospulse_res_swept_16(const LaPartialBank&, const LaWaveParams&, int, int32_t*);
void la_wave_cospulse_res_swept_32(const LaPartialBank&, const LaWaveParams&, int, int32_t*);
void la_wave_cospulse_res_swept_any(const LaPartialBank&, const LaWaveParams&, int, int32_t*);
