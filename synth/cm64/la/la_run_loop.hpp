#pragma once
// The controller's run loop: per 32-sample block it takes the block's input bytes at the wire's rate, processes
// ready messages and services partials in the modelled firmware time that remains, renders the block and
// services the generator's events. An LA part with nothing to do skips whole blocks.

#include <cstdint>

#include "synth/cm64/la/la_controller.hpp"
#include "synth/cm64/la/la_part.hpp"
#include "synth/cm64/la/la_synth.hpp"

// Fills n samples per channel from the part and advances its sample clock by n.
void la_render(LaPart& part, float* left, float* right, uint32_t n);

// Skips silent blocks up to the target sample when nothing can sound; returns the samples skipped.
uint64_t la_idle_length(LaController& controller, uint64_t target);

// Runs the controller and renders blocks while a whole block ends at or before time T (units).
void la_run_until(LaController& controller, uint64_t time);

uint64_t la_process_message(LaController& controller, uint64_t time);
uint64_t la_service_partial(LaController& controller, uint64_t time);

// Nothing queued, nothing sounding or moving, the reverb silent and the master gain at rest.
bool la_synth_is_idle(const LaSynth& synth);
