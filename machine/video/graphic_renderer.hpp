#pragma once
// The graphic planes: four 16-colour pages, the 1024 x 1024 16-colour plane, two 256-colour pages or one
// 65536-colour page, as R0 selects, drawn into G1 in the priority register's page order. In the special modes
// the front page is split instead: pixels with colour bit 0 set go to the special line G2, the others to G3.

#include "machine/video/line_buffers.hpp"
#include "machine/video/line_state.hpp"

namespace x68k {

// Sets buffers.g1Valid when G1 was filled and buffers.splitValid when G2 and G3 were.
void renderGraphicLine(const LineState& record, const VideoMemory& memory, LineBuffers& buffers);

// Blends of two RGB565 colours with the intensity bit in bit 5.
inline uint16_t blendA(uint16_t e, uint16_t f) {
    return static_cast<uint16_t>(((f & 0x20) | ((e >> 1) & 0x7BCF)) + ((f >> 1) & 0x7BCF));
}
inline uint16_t blendB(uint16_t x, uint16_t y) {
    return static_cast<uint16_t>(((x & 0xF79E) + (y & 0xF79E) + ((x & 0x20) << 1)) >> 1);
}
inline uint16_t halfTone(uint16_t x) {
    return static_cast<uint16_t>((x >> 1) & 0x7BCF);
}

}  // namespace x68k
