#pragma once
// Test kit of the CM-64 module: synthetic ROM images with the relations of the real dump set (halves, even and
// odd bytes) and a seam that makes identification know their digests and the PCM cards.

#include <array>
#include <cstdint>
#include <vector>

#include "synth/cm64/cm32p/roms/cm32p_wave_rom.hpp"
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

}  // namespace cm64_kit
