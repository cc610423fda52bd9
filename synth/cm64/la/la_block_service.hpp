#pragma once
// The steps of the run loop that a note start also runs while it waits for partials to fade: taking a block's
// input bytes at the wire's rate, servicing the generator's events, and rendering blocks ahead.

#include <cstdint>

#include "synth/cm64/la/la_controller.hpp"
#include "synth/cm64/la/la_synth.hpp"

uint64_t la_take_input(LaController& controller, uint64_t time);
uint64_t la_service_event(LaController& controller, uint64_t time, const LaSynthEvent& event);

// Renders blocks ahead until the slot's partials have faded; cuts them at once after 4,000,000 units, or when
// another block would overrun the output rings.
uint64_t la_wait_partials(LaController& controller, uint64_t time, int slot);
