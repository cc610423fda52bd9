#pragma once
// Wave-ROM dumps hold their samples at permuted addresses with permuted bits, as the ROMs are wired to the
// sound chip; this puts an image back into the order the chip (and the generator) reads.

#include <cstdint>
#include <span>
#include <vector>

// Address bit b of the unscrambled image is bit kSc55WaveAddressLines[b] of the dump's address.
inline constexpr uint8_t kSc55WaveAddressLines[20] = {2, 0,  3,  4,  1, 9, 13, 10, 18, 17,
                                                      6, 15, 11, 16, 8, 5, 12, 7,  14, 19};
// Bit o of an unscrambled byte is bit kSc55WaveDataLines[o] of the dumped byte.
inline constexpr uint8_t kSc55WaveDataLines[8] = {2, 0, 4, 5, 7, 6, 3, 1};

// Returns the unscrambled image (same length); each 1 MiB block is permuted on its own, and positions of a
// short last block whose source lies past the end are 0.
std::vector<uint8_t> sc55_unscramble_wave_rom(std::span<const uint8_t> image);
