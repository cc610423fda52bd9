#pragma once
// Proves, by one abstract sample of the program over may-be-non-zero flags, that registers the specialised
// renderers take for zero stay zero.

#include <cstdint>

#include "synth/cm64/pdsp/pdsp_unit.hpp"

// True when, with the registers of `zero_registers` and the input channels of `silent_channels` zero, no such
// register can become non-zero, the value carried as latch 1 stays zero, the pipeline results landing in them
// stay zero, and (with `memory_must_stay_zero`) nothing non-zero reaches a delay memory that starts all zero.
bool pdsp_validate(const PdspUnit& unit, uint32_t zero_registers, uint32_t silent_channels, bool memory_must_stay_zero);

// The proofs the renderers rely on for their quiet and state shortcuts, and whether program 2 may run its fast
// paths with register 4 carrying.
void pdsp_validate_states(PdspUnit& unit);
