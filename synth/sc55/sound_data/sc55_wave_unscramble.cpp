/*
 * Undoes the wave ROM's address and data wiring with two lookup tables: one gives the dump
 * position to read for each position in a block, the other turns the byte found there into the
 * byte to write.
 */
#include "synth/sc55/sound_data/sc55_wave_unscramble.hpp"

#include <algorithm>
#include <array>

namespace {

constexpr size_t kBlock = size_t(1) << 20;

std::vector<uint32_t> buildAddressTable() {
    std::vector<uint32_t> source(kBlock);
    source[0] = 0;
    for (uint32_t k = 1; k < kBlock; ++k) {
        const uint32_t lowest = uint32_t(__builtin_ctz(k));
        source[k] = source[k & (k - 1)] + (uint32_t(1) << kSc55WaveAddressLines[lowest]);
    }
    return source;
}

std::array<uint8_t, 256> buildDataTable() {
    std::array<uint8_t, 256> table{};
    for (uint32_t value = 0; value < 256; ++value) {
        uint32_t out = 0;
        // Dumped 0x04 becomes 0x01, because bit 0 is taken from bit 2.
        for (uint32_t o = 0; o < 8; ++o) out |= ((value >> kSc55WaveDataLines[o]) & 1u) << o;
        table[value] = uint8_t(out);
    }
    return table;
}

}  // namespace

std::vector<uint8_t> sc55_unscramble_wave_rom(std::span<const uint8_t> image) {
    std::vector<uint8_t> out(image.size(), 0);
    if (image.empty()) return out;
    const std::vector<uint32_t> source = buildAddressTable();
    const std::array<uint8_t, 256> data = buildDataTable();
    for (size_t block = 0; block < image.size(); block += kBlock) {
        const size_t length = std::min(kBlock, image.size() - block);
        for (size_t k = 0; k < length; ++k) {
            const size_t from = block + source[k];
            out[block + k] = from < image.size() ? data[image[from]] : uint8_t{0};
        }
    }
    return out;
}
