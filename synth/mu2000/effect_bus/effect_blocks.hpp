#pragma once

#include <cstdint>

#include "synth/mu2000/native_fx/aligned_buffer.hpp"
#include "synth/mu2000/native_fx/effect_type_words.hpp"
#include "synth/mu2000/parameters/param_memory.hpp"

namespace smu2000 {

inline constexpr uint64_t switch_grid = 882;  // 20 ms: effect type switches land on this grid
inline constexpr uint32_t variation_switch_phase = 837;
inline constexpr uint32_t insertion_switch_phase = 447;

// The first time at or after t that lies at the phase of the 882-sample grid.
uint64_t next_on_grid(uint64_t t, uint32_t phase);

// When a switched variation or insertion-1 type takes over: a delay by type, rounded onto the grid.
uint64_t effect_switch_time(uint64_t now, const effect_block_params& params);

// A memory word (24 bits in bits 8-31) as the effect memory keeps it: 12 significant bits.
float memory_word(int32_t word);

// Stores the flagged words of a setup into a memory at its window base; words beyond the memory are dropped.
void store_memory_words(const native_fx::effect_type_words& setup, native_fx::aligned_buffer& memory);

// Zeroes a setup in place (it is too large to build on the stack).
void clear_setup(native_fx::effect_type_words& setup);

}  // namespace smu2000
