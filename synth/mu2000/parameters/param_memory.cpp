/*
 * Packs and unpacks a part's 32-bit voice ROM offset, highest byte first: 0x00123456 is kept as 00
 * 12 34 56.
 */
#include "synth/mu2000/parameters/param_memory.hpp"

namespace smu2000 {

uint32_t part_params::voice_rom_offset() const {
    const size_t at = part_byte::voice_rom_offset;
    return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
}

void part_params::set_voice_rom_offset(uint32_t offset) {
    for (size_t i = 0; i < 4; ++i) bytes[part_byte::voice_rom_offset + i] = static_cast<uint8_t>(offset >> (24 - 8 * i));
}

}  // namespace smu2000
