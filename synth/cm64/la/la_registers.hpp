#pragma once
// The sound generator's registers as the controller's commands change them. Every write first brings the
// written object up to the bank clock (its catch-up), so a write between blocks lands exactly as if the object
// had been stepped sample by sample, then recomputes the times the generator's events follow from.

#include <cstdint>

#include "synth/cm64/la/la_synth.hpp"

void la_synth_apply_command(LaSynth& synth, const LaSynthCommand& command);
void la_bank_apply_command(LaPartialBank& bank, uint8_t alternative, const LaSynthCommand& command);

void la_ramp_write(LaPartialBank& bank, int ramp, int p, uint8_t target, uint8_t descending, uint8_t rate);
void la_pitch_write(LaPartialBank& bank, int p, uint16_t value);
void la_group_write(LaPartialBank& bank, int group, int reg, uint16_t value);
void la_control_write(LaPartialBank& bank, int reg, uint8_t value);
void la_partial_start_synth(LaPartialBank& bank, const LaSynthCommand& command);
void la_partial_start_pcm(LaPartialBank& bank, const LaSynthCommand& command);

void la_partial_catch_up(LaPartialBank& bank, int p);
void la_partial_retime(LaPartialBank& bank, int p);
void la_partial_rearm(LaPartialBank& bank, int p);

// Single steps shared with the block preparation.
uint32_t la_ramp_step(const LaTables& tables, uint8_t rate);
uint16_t la_group_smooth(uint16_t value, uint16_t target);
