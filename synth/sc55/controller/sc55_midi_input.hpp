#pragma once
// The controller's MIDI input filter: real-time bytes and system common messages never reach the parser,
// Active Sensing is only noted, and every other byte is parsed into the event ring at the controller clock.

#include <cstdint>

#include "synth/sc55/controller/sc55_controller.hpp"

// Returns the bytes taken: 0 when the controller is stopped; otherwise `length` less the bytes dropped for
// want of room (counted in the ring's dropped_bytes).
uint64_t sc55_controller_midi_in(Sc55Controller& controller, const uint8_t* bytes, uint64_t length);
