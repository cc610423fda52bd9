#pragma once
// The per-tick work of the controller that the clock runs in order: voice writes of a voice start, voice
// damping and requests, the part-command loop with the dispatch of further due events and the Active Sensing
// reset, the voices the generator reported, the effects control with the per-tick voice update, and a pending
// GS reset.

#include <cstdint>

#include "synth/sc55/controller/sc55_controller.hpp"

// Sets a generator voice's level ramp to `level` (the envelope's level) and `control` at once; false for a
// voice at or above the voice limit or loaded less than two samples ago.
bool sc55_generator_write_ramp(Sc55Generator& generator, uint32_t voice, uint32_t level, uint16_t control);

// 1 while the voice start waits for its voices to fall silent, else 0.
uint32_t sc55_voice_write_step(Sc55Controller& controller);
bool sc55_damp_step(Sc55Controller& controller);
void sc55_part_work(Sc55Controller& controller);
bool sc55_reported_voices(Sc55Controller& controller);
// 4 when the controller must fail.
uint32_t sc55_effects_and_voices(Sc55Controller& controller);
void sc55_reset_step(Sc55Controller& controller);

// The controller values that an Active Sensing timeout and a GS reset put back, for every part.
void sc55_reset_part_controllers(Sc55Controller& controller);
