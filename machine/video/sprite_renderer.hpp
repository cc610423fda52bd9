#pragma once
// Sprites and the two BG planes: 128 sprites of 16 x 16 pixels and BG0/BG1 of 64 x 64 cells of 8 x 8 or
// 16 x 16 pixels, patterns from PCG memory, colours from the text and sprite palette. They are drawn in passes
// back to front: sprites of priority 1, BG1, sprites of priority 2, BG0, sprites of priority 3.

#include "machine/video/line_buffers.hpp"
#include "machine/video/line_state.hpp"

namespace x68k {

// fill: the line starts as text palette entry 0. drawBgColourZero: BG pixels of code 0 with a non-zero palette
// block are drawn too, where no sprite or BG pixel is yet.
void renderSpriteLine(const LineState& record, const VideoMemory& memory, LineBuffers& buffers, bool fill,
                      bool drawBgColourZero);

}  // namespace x68k
