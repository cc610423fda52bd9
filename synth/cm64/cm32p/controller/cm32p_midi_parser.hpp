#pragma once
// The firmware's MIDI parser: bytes from the input buffer assembled into messages with running status, system
// exclusive collected whole, and channel messages applied to every part on their channel.

#include <cstdint>
#include <span>

#include "synth/cm64/cm32p/controller/cm32p_controller.hpp"
#include "synth/cm64/cm32p/controller/cm32p_part_state.hpp"

inline constexpr uint8_t kCm32pNotReceived = 0xFF;
inline constexpr int kCm32pSysexMaxData = 264;

// Consumes one byte of the input buffer.
void cm32p_parse_byte(Cm32pPartState& state, Cm32pClock& clock);

void cm32p_note_off(Cm32pPartState& state, Cm32pClock& clock, uint8_t channel, uint8_t key);
void cm32p_note_message(Cm32pPartState& state, Cm32pClock& clock, uint8_t channel, uint8_t key, uint8_t velocity);
void cm32p_control_change(Cm32pPartState& state, Cm32pClock& clock, uint8_t channel, uint8_t controller, uint8_t value);
// The channel comes from the running status, the program from the first data byte.
void cm32p_program_change(Cm32pPartState& state, Cm32pClock& clock);

// Releases one sounding voice (and its partner) of a part on a key.
void cm32p_part_note_off(Cm32pPartState& state, int part, uint8_t key);

void cm32p_load_program(Cm32pPartState& state, int part, uint8_t program);

// Every sounding voice into release, the controllers of every part back to their rest values.
void cm32p_release_all(Cm32pPartState& state);

// True when part p listens on the channel.
bool cm32p_part_on_channel(const Cm32pPartState& state, int part, uint8_t channel);
