#pragma once
// Before a block: which of the three known programs the step words hold, how its input channels are routed, and
// whether the registers its renderer takes for zero are proved to stay zero.

#include <cstdint>

#include "synth/cm64/pdsp/pdsp_unit.hpp"

void pdsp_prepare(PdspUnit& unit);

// Sets `program_index` to the first template every step matches, when none is recognised yet.
void pdsp_recognize_program(PdspUnit& unit);

// True when the coefficients of the delay network's optional steps are all zero.
bool pdsp_delay_network_off(const PdspUnit& unit);
