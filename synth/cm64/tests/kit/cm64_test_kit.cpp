/*
 * Makes reproducible random images that stand in the same relations as the rows of the digest
 * table, and installs their digests for the lifetime of a scope object. One digest table is
 * computed from the images, and the control variants are picked out of it, so ROM identification
 * and the LA part agree on what is known. The three overrides are set together and lifted
 * together.
 */
#include "synth/cm64/tests/kit/cm64_test_kit.hpp"

#include <random>

#include "synth/cm64/la/la_control_rom_variants.hpp"

namespace cm64_kit {

std::vector<uint8_t> random_image(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> image(size);
    // One generator draw per byte, of which the low 8 bits are kept; the same seed gives the same
    // image.
    for (uint8_t& b : image) b = uint8_t(rng());
    return image;
}

std::vector<uint8_t> even_bytes(const std::vector<uint8_t>& image) {
    std::vector<uint8_t> out(image.size() / 2);
    for (size_t k = 0; k < out.size(); ++k) out[k] = image[2 * k];
    return out;
}

std::vector<uint8_t> odd_bytes(const std::vector<uint8_t>& image) {
    std::vector<uint8_t> out(image.size() / 2);
    for (size_t k = 0; k < out.size(); ++k) out[k] = image[2 * k + 1];
    return out;
}

SyntheticRoms make_synthetic_roms(uint32_t seed) {
    constexpr size_t KiB = 1024;
    SyntheticRoms roms;
    auto& r = roms.rows;
    r[0] = random_image(64 * KiB, seed + 0);
    r[1] = random_image(32 * KiB, seed + 1);
    r[4] = random_image(1024 * KiB, seed + 4);
    // Whole images come before their parts: row 4 is cut into rows 2 and 3, and row 2 then into
    // rows 9 and 10.
    r[2].assign(r[4].begin(), r[4].begin() + 512 * KiB);
    r[3].assign(r[4].begin() + 512 * KiB, r[4].end());
    r[5] = random_image(64 * KiB, seed + 5);
    r[6] = random_image(512 * KiB, seed + 6);
    r[7] = random_image(512 * KiB, seed + 7);
    r[8] = random_image(512 * KiB, seed + 8);
    r[9].assign(r[2].begin(), r[2].begin() + 256 * KiB);
    r[10].assign(r[2].begin() + 256 * KiB, r[2].end());
    r[11] = random_image(32 * KiB, seed + 11);
    for (size_t row : kCm64Mt32ControlRows) {
        r[row] = random_image(64 * KiB, seed + uint32_t(row));
        r[row + 1] = even_bytes(r[row]);
        r[row + 2] = odd_bytes(r[row]);
    }
    return roms;
}

ScopedDigests::ScopedDigests(const SyntheticRoms& roms, uint32_t unknown_rows,
                             const std::vector<std::vector<uint8_t>>& cards) {
    std::array<Cm64Digest, kCm64RomDigestCount> digests{};
    for (size_t row = 0; row < kCm64RomDigestCount; ++row) {
        // Bit `row` of the mask leaves that row without a digest: a mask of 0x11 leaves out rows 0
        // and 4.
        if (!(unknown_rows >> row & 1)) digests[row] = cm64_sha256(roms.rows[row]);
    }
    std::array<Cm64Digest, kLaControlRomVariantCount> variants{};
    for (size_t v = 0; v < kLaControlRomVariantCount; ++v) variants[v] = digests[kCm64Mt32ControlRows[v]];
    std::array<Cm64Digest, kCm32pCardDigestCount> cardDigests{};
    // Cards beyond the size of the digest table are ignored.
    for (size_t c = 0; c < cards.size() && c < cardDigests.size(); ++c) cardDigests[c] = cm64_sha256(cards[c]);
    cm64_override_rom_digests(&digests);
    la_override_variant_digests(&variants);
    cm32p_override_card_digests(&cardDigests);
}

ScopedDigests::~ScopedDigests() {
    cm64_override_rom_digests(nullptr);
    la_override_variant_digests(nullptr);
    cm32p_override_card_digests(nullptr);
}

}  // namespace cm64_kit
