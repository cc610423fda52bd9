#pragma once
// Channel messages that shape sounding voices: bank select, volume, expression, pan, sends, RPN and NRPN
// selection and data entry, soft pedal, portamento time, modulation, the two assignable controllers,
// polyphonic and channel pressure and pitch bend. A message reaches every part listening on its channel whose
// receive switches allow it.

#include <cstdint>

#include "synth/sc55/controller/sc55_controller.hpp"

// Always handled (3); a message that no part takes is counted in `ignored_messages`.
uint32_t sc55_channel_message(Sc55Controller& controller, const Sc55Event& event);

// Outputs of one controller source for value v (0..127) through its block of sensitivity bytes.
std::array<int16_t, 11> sc55_source_outputs(const Sc55ControlBlock& block, uint8_t value);
// Outputs of a pitch bend (14-bit value, 0 read as 1) through the BEND block.
std::array<int16_t, 11> sc55_bend_outputs(const Sc55ControlBlock& block, uint16_t value);

// Tenths of a cent of a 14-bit fine-tune value (8192 = 0).
int16_t sc55_fine_tune(uint16_t raw);
