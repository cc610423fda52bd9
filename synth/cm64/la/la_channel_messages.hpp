#pragma once
// The parts' handlers of MIDI channel messages: notes, controllers, program change and pitch bend, each with
// the firmware's cost in time units. Parts 1-8 play the timbre in their timbre temp; the rhythm part plays per
// key the timbre of the rhythm setup.

#include <cstdint>

#include "synth/cm64/la/la_controller.hpp"

uint64_t la_channel_message(LaController& controller, int part, const LaMessage& message, uint64_t time);

uint64_t la_note_on(LaController& controller, uint64_t time, int part, uint8_t key, uint8_t velocity);
uint64_t la_note_off(LaController& controller, uint64_t time, int part, uint8_t key);
uint64_t la_load_part_timbre(LaController& controller, uint64_t time, int part);

// Each returns the number of partials it released; released partials get consecutive time words from T.
uint32_t la_control_change(LaController& controller, int part, uint8_t number, uint8_t value, uint64_t time);
uint32_t la_release_key(LaController& controller, int part, uint8_t key, uint64_t time);
uint32_t la_release_held(LaController& controller, int part, uint64_t time);
uint32_t la_release_part(LaController& controller, int part, uint64_t time);
uint32_t la_all_notes_off(LaController& controller, int part, uint64_t time);

// Loads a part 1-8's timbre temp from its patch temp's timbre selection (the rhythm part has none).
void la_read_part_timbre(LaController& controller, int part);

// A part 1-8 key after the part's key shift, folded into the playable range.
uint8_t la_transpose_key(const LaControllerState& state, int part, uint8_t key);
