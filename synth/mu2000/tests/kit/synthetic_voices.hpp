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

// The bytes of a drum kit's note record: 0-22 the key's drum parameters, then the instrument and wave bytes.
using kit_note_bytes = std::array<uint8_t, 42>;

inline constexpr uint32_t first_kit_table = 0x284000;

// A kit record whose drum parameters are neutral (level 127, pan 64, receive note on and off) and that plays the
// instrument voice `number` of bank 0.
kit_note_bytes instrument_kit_note(uint8_t number);
// A kit record for a direct-wave drum over wave 0's zone: its wave bytes copied from the zone, root key 60 and
// key byte `key_byte` (which sets its pitch), neutral filter and an instant attack.
kit_note_bytes direct_wave_kit_note(const native_fx::testing::synthetic_program_rom& rom, uint8_t key_byte);

// Drum kit `kit` with its note table at `table` and no note records yet.
void put_drum_kit(native_fx::testing::synthetic_program_rom& rom, uint8_t kit, uint32_t table);
// The key's record of the kit whose note table is at `table`, stored as record number `slot`.
void put_kit_note(native_fx::testing::synthetic_program_rom& rom, uint32_t table, uint8_t key, uint32_t slot,
                  const kit_note_bytes& bytes);
// Instrument `number` of bank 0 plays the voice record at `voice_at`.
void put_instrument_voice(native_fx::testing::synthetic_program_rom& rom, uint8_t number, uint32_t voice_at);
// The direct-wave pitch table: the register value of each cent step, 6,400 cents playing the wave at its own rate
// and 1,024 per octave.
void put_direct_wave_pitch_table(native_fx::testing::synthetic_program_rom& rom);

}  // namespace smu2000::testing
