#pragma once
// The CM-32P wave ROMs and PCM cards are wired to the sound generator with their address and data lines in
// another order: a plain dump holds its samples at permuted addresses with permuted bits.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "synth/cm64/cm64_sha256.hpp"

inline constexpr size_t kCm32pWaveRomSize = 0x80000;
inline constexpr size_t kCm32pCardDigestCount = 19;

// Entry k names the dump's address bit that natural address bit k comes from.
inline constexpr std::array<uint8_t, 19> kCm32pWaveAddressLines = {0, 5, 4,  6,  1,  2,  3,  8,  10, 13,
                                                                   9, 7, 11, 12, 16, 14, 15, 17, 18};

// Natural data bit n comes from the dump's data bit kCm32pWaveDataLines[n].
inline constexpr std::array<uint8_t, 8> kCm32pWaveDataLines = {6, 4, 0, 5, 3, 7, 2, 1};

// The natural 0x80000-byte image; addresses beyond a short dump read as erased (0xFF).
std::vector<uint8_t> cm32p_descramble_wave_rom(std::span<const uint8_t> image, std::span<const uint8_t, 19> line_table);

// The descrambled card when the image is a known PCM card, else empty.
std::vector<uint8_t> cm32p_check_card(std::span<const uint8_t> image);

const std::array<Cm64Digest, kCm32pCardDigestCount>& cm32p_card_digests();

// Test seam: replaces the nineteen card digests; null restores the stored ones. Only while no module exists.
void cm32p_override_card_digests(const std::array<Cm64Digest, kCm32pCardDigestCount>* digests);
