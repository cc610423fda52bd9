#pragma once

#include <array>
#include <cstdint>

#include "synth/mu2000/native_fx/block_context.hpp"
#include "synth/mu2000/native_fx/effect_type_words.hpp"

namespace smu2000::native_fx {

// The 112-byte program-ROM record of a system (chorus-block) effect type.
struct system_type_record {
    std::array<float, 40> rec{};         // signed 16-bit values / 32768
    std::array<uint16_t, 12> w{};        // delay addresses and integer constants
    std::array<uint16_t, 4> lfo_word{};  // control words of wave[0] to wave[3]
};

int64_t system_type_record_offset(const system_block_context& context);
system_type_record read_system_type_record(const system_block_context& context);

// Hands the record's four control words to the engine.
void write_system_lfo_words(const system_type_record& record, effect_type_words& words);

// The type's signed level byte of the system level table.
int8_t system_level(const system_block_context& context);

// The type's default value of parameter n (1 to 16) from its defaults record.
uint16_t system_default_param(const system_block_context& context, int32_t n);

// The LFO rate code for an LFO-frequency parameter, to go into the low byte of a control word.
uint8_t lfo_rate_code(const program_rom& rom, int64_t p);
uint16_t with_rate_code(uint16_t word, uint8_t rate);

// A delay-time parameter as samples at 44100 Hz.
uint32_t delay_samples(const program_rom& rom, int64_t p);

// The system block's input equaliser from parameters 6 to 9: a low shelf and a high shelf, each quantised as
// {feedback, b1, b0}.
struct system_equaliser {
    std::array<float, 3> low_shelf{};
    std::array<float, 3> high_shelf{};
};
system_equaliser design_system_equaliser(const system_block_context& context);

}  // namespace smu2000::native_fx
