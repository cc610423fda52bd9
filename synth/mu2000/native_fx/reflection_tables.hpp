#pragma once

#include <cstdint>

#include "synth/mu2000/native_fx/program_rom.hpp"

// Program-ROM tables that the early-reflection and the variation-reverb converters share.
namespace smu2000::native_fx {

inline constexpr uint32_t initial_delay_table = 1618078;    // u16 times in tenths of a millisecond
inline constexpr uint32_t reflection_gain_table = 1634414;  // 4-byte entries: s16 gain, then a second s16
inline constexpr uint32_t damping_frequency_table = 1635438;
inline constexpr uint32_t cross_delay_table = 1636038;

// The early-reflection converters' own tables.
inline constexpr uint32_t single_delay_table = 1618334;        // u16 tenths of a millisecond
inline constexpr uint32_t pattern_diffusion_rows = 1621652;    // u16 diffusion rows, 6 per type index
inline constexpr uint32_t reflection_pattern_table = 1637490;  // 72-byte rows of 18 (u16 time, s16 gain code)
inline constexpr uint32_t room_size_table = 1638210;           // scale in tenths
inline constexpr uint32_t liveness_table = 1638338;            // gain-code offset + 128
inline constexpr uint32_t stage_enable_table = 1638351;        // flag bytes, stride 2
inline constexpr uint32_t diffusion_table = 1638358;           // 16-byte rows of 4 (u16 length, s16 coefficient)

inline int32_t reflection_gain(const program_rom& rom, int32_t step) {
    return rom.s16(reflection_gain_table + 4 * int64_t{step});
}

inline int32_t damping_frequency(const program_rom& rom, int64_t p) {
    return rom.u8(damping_frequency_table + p);
}

inline int32_t cross_delay_byte(const program_rom& rom, int64_t p) {
    return rom.u8(cross_delay_table + p);
}

}  // namespace smu2000::native_fx
