/*
 * Builds multi-byte ROM values one byte at a time, high byte first, so host byte order and the
 * alignment of an offset don't matter. The range check covers the full width first, so an
 * out-of-range f32 is 0.0.
 */
#include "synth/mu2000/native_fx/program_rom.hpp"

#include <bit>

namespace smu2000::native_fx {

uint16_t program_rom::u16(int64_t offset) const {
    if (!contains(offset, 2)) return 0;
    const auto at = static_cast<size_t>(offset);
    return static_cast<uint16_t>((bytes_[at] << 8) | bytes_[at + 1]);
}

uint32_t program_rom::u32(int64_t offset) const {
    if (!contains(offset, 4)) return 0;
    const auto at = static_cast<size_t>(offset);
    return (static_cast<uint32_t>(bytes_[at]) << 24) | (static_cast<uint32_t>(bytes_[at + 1]) << 16) |
           (static_cast<uint32_t>(bytes_[at + 2]) << 8) | static_cast<uint32_t>(bytes_[at + 3]);
}

float program_rom::f32(int64_t offset) const {
    return std::bit_cast<float>(u32(offset));
}

}  // namespace smu2000::native_fx
