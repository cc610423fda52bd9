#pragma once
// Eight pixels of a line in one 64-bit word, pixel k in byte lane k (bits 8k to 8k + 7), so that the plane
// renderers test and flag a row of eight pixels at once instead of pixel by pixel.

#include <bit>
#include <cstdint>
#include <cstring>

namespace x68k {

inline constexpr uint64_t kLaneLowBits = 0x0101010101010101ull;

// The eight 4-bit codes of a 32-bit row, its top nibble the leftmost pixel, one code per lane.
inline uint64_t nibbleLanes(uint32_t row) {
    uint64_t x = row;
    x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
    x = (x | (x << 8)) & 0x00FF00FF00FF00FFull;
    x = (x | (x << 4)) & 0x0F0F0F0F0F0F0F0Full;
    return __builtin_bswap64(x);
}

// 1 in each lane whose 4-bit code is not zero.
inline uint64_t nonzeroLanes(uint64_t codes) {
    return (codes | (codes >> 1) | (codes >> 2) | (codes >> 3)) & kLaneLowBits;
}

// Sets flag bits in eight consecutive pixel flags, lane k going to flags[k].
inline void orLanes(uint8_t* flags, uint64_t lanes) {
    if constexpr (std::endian::native == std::endian::little) {
        uint64_t word;
        std::memcpy(&word, flags, sizeof word);
        word |= lanes;
        std::memcpy(flags, &word, sizeof word);
    } else {
        for (int32_t k = 0; k < 8; ++k) flags[k] = static_cast<uint8_t>(flags[k] | (lanes >> (8 * k)));
    }
}

}  // namespace x68k
