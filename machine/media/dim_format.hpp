#pragma once
// DIM: a 256-byte header (media type, one present flag per track 0-153, "DIFC HEADER" at 171), then the data
// of the present tracks in track order. The media type fixes every track's geometry.

#include <cstdint>
#include <span>

#include "machine/media/floppy_image.hpp"

namespace x68k {

// "DIFC HEADER" at offset 171 of an image of at least 182 bytes.
bool hasDimSignature(std::span<const uint8_t> file);
// False when the header is short or a present track's data passes the end.
bool indexDim(FloppyImage& image);

}  // namespace x68k
