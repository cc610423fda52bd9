#pragma once
// Test kit of the effect DSP: step words, hand-built programs on a quiet background, programs that satisfy a
// recognition template, and input blocks.

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "synth/cm64/pdsp/pdsp_program_templates.hpp"
#include "synth/cm64/pdsp/pdsp_unit.hpp"

namespace pdsp_kit {

// A register no hand-built program writes: reading it gives 0.
inline constexpr uint8_t kQuiet = 31;

uint32_t step_word(int coefficient, bool shift4, uint8_t selector, uint8_t nibble = 0);

// A fresh unit taking two's complement inputs with its outputs on, every step reading and writing kQuiet with a
// zero coefficient: nothing moves until a test routes some steps.
void init_quiet_unit(PdspUnit& unit);

// Rewrites one step's coefficient, shift and selector, keeping its address nibble.
void set_step(PdspUnit& unit, int step, int coefficient, bool shift4, uint8_t selector);

// Rewrites only a step's coefficient and shift, or only its selector.
void set_coefficient(PdspUnit& unit, int step, int coefficient, bool shift4);
void set_selector(PdspUnit& unit, int step, uint8_t selector);

// Routes the two sends of input channel c (not 28 or 31) into the given registers with the given coefficients.
void route_channel(PdspUnit& unit, int channel, uint8_t reg1, int coefficient1, uint8_t reg2, int coefficient2);

// Sets the address word of step group g (steps 4g to 4g + 3).
void set_address(PdspUnit& unit, int group, uint16_t address);

// A unit holding a program built from template `program` with harmless free selectors and every input channel
// silent (both coefficients zero), prepared once.
std::unique_ptr<PdspUnit> recognised_unit(int program, uint32_t seed);

// Step words that satisfy template `program`: required selectors and coefficient classes, zero where zero is
// required, and elsewhere non-zero coefficients with the required shift and selectors from `free_selectors`.
std::vector<uint32_t> template_program(int program, std::mt19937& rng, const std::vector<uint8_t>& free_selectors);

// Loads 256 step words through the step writer.
void load_program(PdspUnit& unit, const std::vector<uint32_t>& words);

// Registers that may hold anything without disturbing what the renderers take for zero.
std::vector<uint8_t> harmless_registers();

// `count` samples of 32 input words each; channels outside `mask` hold 0, the others random two's complement
// 18-bit words of magnitude below `amplitude`.
std::vector<uint32_t> random_inputs(uint32_t count, uint32_t mask, std::mt19937& rng, int32_t amplitude = 0x20000);

}  // namespace pdsp_kit
