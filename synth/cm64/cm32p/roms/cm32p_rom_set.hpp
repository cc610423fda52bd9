#pragma once
// The CM-32P's ROMs as its sound generator and firmware see them: the 64 KiB program ROM and a 4 MiB wave space
// of sixteen 256 KiB banks, holding the three internal wave ROMs and an optional PCM card in natural order.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

inline constexpr size_t kCm32pProgramRomSize = 0x10000;
inline constexpr size_t kCm32pWaveSpaceSize = 0x400000;
inline constexpr size_t kCm32pCardOffset = 0x080000;
inline constexpr std::array<size_t, 3> kCm32pInternalWaveOffsets = {0x000000, 0x100000, 0x200000};

// The module's ROM slots the part reads: the program ROM and the wave ROMs IC18, IC19 and IC20.
inline constexpr int kCm32pSlotProgram = 3;
inline constexpr std::array<int, 3> kCm32pSlotWaves = {4, 5, 6};
using Cm32pSlotImages = std::array<std::vector<uint8_t>, 10>;

struct Cm32pRomSet {
    std::vector<uint8_t> program;
    std::vector<uint8_t> waves;  // kCm32pWaveSpaceSize bytes, 0xFF where nothing is mapped
    uint8_t card_present = 0;
};

// False, with the set emptied, when the program image is not 64 KiB or a wave image not 512 KiB. A card that
// fails the check is left out without error.
bool cm32p_rom_set_load(Cm32pRomSet& set, const Cm32pSlotImages& images, std::span<const uint8_t> card);

// Checked reads of the user's images: a byte beyond the image reads as erased (0xFF).
inline uint8_t cm32p_rom_byte(std::span<const uint8_t> image, size_t offset) {
    return offset < image.size() ? image[offset] : uint8_t(0xFF);
}
inline uint16_t cm32p_rom_be16(std::span<const uint8_t> image, size_t offset) {
    return uint16_t(cm32p_rom_byte(image, offset) << 8 | cm32p_rom_byte(image, offset + 1));
}
inline uint16_t cm32p_rom_le16(std::span<const uint8_t> image, size_t offset) {
    return uint16_t(cm32p_rom_byte(image, offset) | cm32p_rom_byte(image, offset + 1) << 8);
}
inline uint32_t cm32p_rom_be24(std::span<const uint8_t> image, size_t offset) {
    return uint32_t(cm32p_rom_byte(image, offset)) << 16 | uint32_t(cm32p_rom_byte(image, offset + 1)) << 8 |
           cm32p_rom_byte(image, offset + 2);
}
