#pragma once

#include <array>
#include <cstdint>

#include "synth/mu2000/native_fx/block_context.hpp"
#include "synth/mu2000/native_fx/filter_chain.hpp"
#include "synth/mu2000/native_fx/filter_design.hpp"
#include "synth/mu2000/native_fx/filter_stages.hpp"

// Conversions that the variation families' converters share.
namespace smu2000::native_fx {

inline constexpr uint32_t output_level_floats = 1616024;
inline constexpr uint32_t amp_rows = 1633296;
inline constexpr uint32_t amp_row_size = 14;

// A designed and quantised section as floats, each 16-bit value times 2^shift / 32768.
biquad_section scaled_biquad(const program_rom& rom, filter_type type, int32_t shift, int32_t frequency, int32_t gain,
                             int32_t q);
inline biquad_section scaled_biquad(const program_rom& rom, int32_t type, int32_t shift, int32_t frequency,
                                    int32_t gain, int32_t q) {
    return scaled_biquad(rom, static_cast<filter_type>(type), shift, frequency, gain, q);
}
first_order_stage scaled_first_order(const program_rom& rom, filter_type type, int32_t shift, int32_t frequency,
                                     int32_t gain);
inline first_order_stage scaled_first_order(const program_rom& rom, int32_t type, int32_t shift, int32_t frequency,
                                            int32_t gain) {
    return scaled_first_order(rom, static_cast<filter_type>(type), shift, frequency, gain);
}

// The variation block returns fully wet to the system: its mix and level steps take their fixed values.
bool system_return(const effect_block_context& context);

// The type's output level byte from the variation or insertion level table.
uint32_t output_level_byte(const effect_block_context& context);

// Output level float i of the program ROM.
float output_level_float(const program_rom& rom, int64_t i);

// The 14 bytes of amp row p.
std::array<uint8_t, amp_row_size> read_amp_row(const program_rom& rom, int64_t p);

// Signed 16-bit value v scaled by factor / 32768.
inline float q15_scaled(int32_t v, float factor) {
    return static_cast<float>(static_cast<int16_t>(static_cast<uint16_t>(v))) * (factor / 32768.0f);
}

// (level x v) shifted right by 6 as an unsigned 32-bit number, cut to a signed 16-bit value.
inline int16_t level_product(uint32_t level, int32_t v) {
    return static_cast<int16_t>(static_cast<uint16_t>((level * static_cast<uint32_t>(v)) >> 6));
}

// An arithmetic right shift of a 16-bit word by a count that parameters choose: from 15 on every word gives 0 or
// -1, so larger counts give the same.
inline int32_t shift_word_right(int32_t word, int64_t count) {
    return word >> (count < 0 ? 0 : count > 15 ? 15 : count);
}

}  // namespace smu2000::native_fx
