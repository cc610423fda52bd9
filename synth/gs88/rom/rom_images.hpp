#pragma once
// The two images the engine plays from: the control ROM as dumped, and the wave image made of the three wave-ROM
// dumps with the device's address and data wiring undone.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace gs88 {

inline constexpr uint64_t kControlRomSize = 1048576;
inline constexpr uint64_t kWaveRomABSize = 8388608;
inline constexpr uint64_t kWaveRomCSize = 4194304;
inline constexpr uint64_t kWaveImageSize = 2 * kWaveRomABSize + kWaveRomCSize;
// Wave ROM B and C start at these offsets of the wave image.
inline constexpr uint64_t kWaveRomBOffset = kWaveRomABSize;
inline constexpr uint64_t kWaveRomCOffset = 2 * kWaveRomABSize;

struct RomImages {
    std::vector<uint8_t> controlRom;
    std::vector<uint8_t> waveRom;
};

// Takes over the control ROM, checks all four sizes and joins the unscrambled wave ROMs A, B, C.
// Raises RomError with the size message of the first dump that is wrong.
RomImages buildRomImages(std::vector<uint8_t> controlRom, std::span<const uint8_t> waveRomA,
                         std::span<const uint8_t> waveRomB, std::span<const uint8_t> waveRomC);

// Raises "<name> has wrong size (<actual> bytes, expected <expected>)" when the sizes differ.
void checkRomSize(std::span<const uint8_t> image, uint64_t expected, std::string_view name);

// Undoes the wiring of every 1 MiB block of a wave-ROM dump; raises when the length is not a whole number of MiB.
std::vector<uint8_t> unscrambleWaveRom(std::span<const uint8_t> dump);

// The wiring itself, one wire per bit: bit k of a block's source offset is bit waveAddressWire(k) of the result
// offset, and bit k of a result byte is bit waveDataWire(k) of the dumped byte.
int waveAddressWire(int bit);
int waveDataWire(int bit);

}  // namespace gs88
