#pragma once
// The table of known ROM images: which slot each dump fills and which images come as halves of a pair.

#include <array>
#include <cstddef>
#include <cstdint>

#include "synth/cm64/cm64_sha256.hpp"

struct Cm64RomDigest {
    Cm64Digest digest;
    int32_t slot;        // Cm64RomSlot
    uint8_t pair_group;  // 0..6 for one half of a pair, kCm64WholeImage for a whole image
    uint8_t half;        // 0 first half, 1 second half; 0 for whole images
};
static_assert(sizeof(Cm64RomDigest) == 40);
static_assert(offsetof(Cm64RomDigest, slot) == 32);
static_assert(offsetof(Cm64RomDigest, pair_group) == 36);
static_assert(offsetof(Cm64RomDigest, half) == 37);

inline constexpr size_t kCm64RomDigestCount = 27;
inline constexpr uint8_t kCm64WholeImage = 255;
inline constexpr int kCm64PairGroupCount = 7;

// Rows of the five MT-32 control images, in the order of the LA part's control-ROM variants.
inline constexpr std::array<size_t, 5> kCm64Mt32ControlRows = {12, 15, 18, 21, 24};

// The table identification reads. Each row's digest is the stored value of the known dump; a row whose dump
// was never supplied carries no digest and matches nothing.
const std::array<Cm64RomDigest, kCm64RomDigestCount>& cm64_rom_digests();

// Test seam: replaces the digests of the 27 rows (slots and pairs stay); null restores the stored table.
// Only for use while no module exists.
void cm64_override_rom_digests(const std::array<Cm64Digest, kCm64RomDigestCount>* digests);
