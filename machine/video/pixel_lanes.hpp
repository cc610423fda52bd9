#pragma once
// Eight pixels of a line at once. Their flags travel as one 64-bit word, pixel k in byte lane k (bits 8k to
// 8k + 7); their colours as four pairs, each pair's two 4-bit codes in one byte (the left pixel's in the low
// nibble) looked up in a table of both pixels' colours, so that a renderer stores two pixels a time.

#include <array>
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

// The four code pairs of eight lanes of codes, pair k in byte k.
inline uint32_t lanePairs(uint64_t codes) {
    uint64_t x = (codes | (codes >> 4)) & 0x00FF00FF00FF00FFull;
    x = (x | (x >> 8)) & 0x0000FFFF0000FFFFull;
    return static_cast<uint32_t>(x | (x >> 16));
}

// The four code pairs of a 32-bit row, its top nibble the leftmost pixel.
inline uint32_t rowPairs(uint32_t row) {
    const uint32_t swapped = ((row >> 4) & 0x0F0F0F0Fu) | ((row & 0x0F0F0F0Fu) << 4);
    return __builtin_bswap32(swapped);
}

// Two colours as they lie in memory, the left one first.
constexpr uint32_t packPair(uint16_t left, uint16_t right) {
    if constexpr (std::endian::native == std::endian::little) {
        return left | (uint32_t{right} << 16);
    } else {
        return right | (uint32_t{left} << 16);
    }
}

// All ones over each colour of a pair whose code is not zero.
inline constexpr std::array<uint32_t, 256> kOpaquePairs = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t pair = 0; pair < 256; ++pair) {
        table[pair] = packPair((pair & 0xF) ? 0xFFFF : 0, (pair >> 4) ? 0xFFFF : 0);
    }
    return table;
}();

// Eight pixels of one palette block, whose pair table colourPairs holds both colours of every code pair. Over
// mode leaves the pixels of code 0 as they are, fill mode draws them too.
template <bool Fill>
inline void drawEight(uint32_t pairs, const uint32_t* colourPairs, uint16_t* pixels) {
    for (int32_t k = 0; k < 4; ++k) {
        const uint32_t pair = (pairs >> (8 * k)) & 0xFF;
        uint32_t two = colourPairs[pair];
        if constexpr (!Fill) {
            uint32_t old;
            std::memcpy(&old, pixels + 2 * k, sizeof old);
            two = (two & kOpaquePairs[pair]) | (old & ~kOpaquePairs[pair]);
        }
        std::memcpy(pixels + 2 * k, &two, sizeof two);
    }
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
