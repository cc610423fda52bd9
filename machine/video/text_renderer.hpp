#pragma once
// The text plane: four 1-bit planes of 1024 x 1024 pixels, scrolled by R10/R11, giving a 4-bit colour code of
// the text palette per pixel.

#include "machine/video/line_buffers.hpp"
#include "machine/video/line_state.hpp"

namespace x68k {

// Fill mode writes every pixel (code 0 as palette entry 0); over mode only non-zero codes. Both set the text flag
// where the code is non-zero.
void renderTextLine(const LineState& record, const VideoMemory& memory, LineBuffers& buffers, bool fill);

// The VRAM line an output line shows: each output line skips one in the interlaced 512-line modes.
int32_t sourceLine(const LineState& record);

}  // namespace x68k
