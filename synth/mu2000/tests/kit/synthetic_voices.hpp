#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "synth/mu2000/native_fx/tests/kit/synthetic_program_rom.hpp"

namespace smu2000::testing {

using element_bytes = std::array<uint8_t, 84>;

inline constexpr uint32_t first_voice_record = 0x200EE0;

// An element that answers every key and velocity on wave 0 with no offsets: key follow 100 % around key 60, an
// instant attack to full level held there, the fastest release rate, the filter open.
element_bytes neutral_element();

// A voice record at `at` with up to four elements and the voice level (0-99).
void put_voice(native_fx::testing::synthetic_program_rom& rom, uint32_t at, uint8_t level,
               std::span<const element_bytes> elements);

// One key zone of a wave (the wave's zone list is this zone alone): root key, highest key, a looped 16-bit wave of
// loop_length samples from its first sample at the wave-memory word address.
void put_key_zone(native_fx::testing::synthetic_program_rom& rom, int32_t wave, uint8_t root_key, uint8_t highest_key,
                  uint32_t word, uint32_t loop_length);

// The program-ROM table entries an element voice needs to be heard: an open filter at cutoff index 0 and the
// fastest attack code, a release code for the fastest release rate and flat equaliser coefficients.
void put_open_voice_tables(native_fx::testing::synthetic_program_rom& rom);

}  // namespace smu2000::testing
