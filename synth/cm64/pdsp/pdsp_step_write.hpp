#pragma once
// The controller's write of one DSP program step: stores the 18-bit step word with its decoded fields and tells
// the program analysis what the change may have broken.

#include <cstdint>

#include "synth/cm64/pdsp/pdsp_unit.hpp"

// `value`'s bits 0-7 coefficient, bit 8 shift by 4, bits 9-13 register selector, bits 14-17 one nibble of the
// step group's address word (the group's first step holds the most significant nibble).
void cm32p_dsp_write_step(PdspUnit& unit, int step, uint32_t value);
