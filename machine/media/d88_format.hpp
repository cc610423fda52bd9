#pragma once
// The D88 family (.d88, .88d, .d8u), little-endian: a header with the write-protect byte, the media type and
// 164 track offsets, each track a run of 16-byte sector headers, each followed by its data.

#include "machine/media/floppy_image.hpp"

namespace x68k {

// False when the header is short, a track offset or index is out of range, a sector passes the end or a track
// holds more than 32 sectors.
bool indexD88(FloppyImage& image);

}  // namespace x68k
