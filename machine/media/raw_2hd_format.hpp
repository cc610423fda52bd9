#pragma once
// Raw 2HD: 77 cylinders of two heads with eight 1024-byte sectors (N = 3, R = 1-8) each, track after track.

#include <cstdint>

#include "machine/media/floppy_image.hpp"

namespace x68k {

inline constexpr uint32_t kRaw2hdBytes = 77 * 2 * 8 * 1024;  // 1,261,568

// Indexes the image already copied into image; a longer file's tail is ignored. False when it is too short.
bool indexRaw2hd(FloppyImage& image);

}  // namespace x68k
