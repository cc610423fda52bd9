#pragma once

#include <cstdint>

#include "synth/mu2000/native_fx/tests/kit/synthetic_program_rom.hpp"

namespace smu2000::testing {

// The reverb of index 1 on a synthetic program ROM whose standard tables are filled: one tank line of 881
// samples, fed back below unity and tapped at 440 samples, the rest of the unit passing its input. XG reverb type
// MSB/0 selects it.
void put_plain_reverb(native_fx::testing::synthetic_program_rom& rom, uint8_t type_msb);

}  // namespace smu2000::testing
