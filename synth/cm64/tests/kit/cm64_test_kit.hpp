#pragma once
// Test kit of the CM-64 module: synthetic ROM images with the relations of the real dump set (halves, even and
// odd bytes), a seam that makes identification know their digests, scrambled CM-32P wave ROMs and PCM cards.

#include <array>
#include <cstdint>
#include <vector>

#include "synth/cm64/cm32p_wave_rom.hpp"
#include "synth/cm64/cm64_rom_digests.hpp"

namespace cm64_kit {

std::vector<uint8_t> random_image(size_t size, uint32_t seed);

// One synthetic image per row of the digest table, of the sizes and with the relations the rows describe:
// rows 2 and 3 are the halves of row 4, rows 9 and 10 the halves of row 2, and each MT-32 control pair holds
// the even and odd bytes of its whole image.
struct SyntheticRoms {
    std::array<std::vector<uint8_t>, kCm64RomDigestCount> rows;
};
SyntheticRoms make_synthetic_roms(uint32_t seed);

std::vector<uint8_t> even_bytes(const std::vector<uint8_t>& image);
std::vector<uint8_t> odd_bytes(const std::vector<uint8_t>& image);

// While it lives, identification knows the digests of the synthetic images (except the rows in `unknown_rows`,
// a bit per row), the LA part knows the MT-32 control variants of rows 12, 15, 18, 21 and 24, and the card check
// knows the given cards. Restores the stored tables when it goes.
class ScopedDigests {
public:
    explicit ScopedDigests(const SyntheticRoms& roms, uint32_t unknown_rows = 0,
                           const std::vector<std::vector<uint8_t>>& cards = {});
    ~ScopedDigests();
    ScopedDigests(const ScopedDigests&) = delete;
    ScopedDigests& operator=(const ScopedDigests&) = delete;
};

// The wiring of the wave ROMs, written out by hand from the board's line order rather than taken from the code:
// natural address bit k comes from dump address bit kWaveAddressSource[k], natural data bit n from dump data bit
// kWaveDataSource[n].
inline constexpr std::array<uint8_t, 19> kWaveAddressSource = {0, 5, 4,  6,  1,  2,  3,  8,  10, 13,
                                                               9, 7, 11, 12, 16, 14, 15, 17, 18};
inline constexpr std::array<uint8_t, 8> kWaveDataSource = {6, 4, 0, 5, 3, 7, 2, 1};

// A dump as it comes off a wave ROM: the inverse of the hand-written line order, so descrambling gives `natural`
// back only when the code's wiring matches it.
std::vector<uint8_t> scramble_wave_rom(const std::vector<uint8_t>& natural);

}  // namespace cm64_kit
