#include "machine/video/text_renderer.hpp"

#include <algorithm>

#include "machine/video/vram_changes.hpp"

namespace x68k {

namespace {

constexpr uint32_t kTextPlaneSize = 1024;

}  // namespace

int32_t sourceLine(const LineState& record) {
    const uint8_t r20Low = record.crtcRegisters[2 * 20 + 1];
    return (r20Low & 0x1C) == 0x1C ? 2 * record.line : record.line;
}

void renderTextLine(const LineState& record, const VideoMemory& memory, LineBuffers& buffers, bool fill) {
    const int32_t width = buffers.width;
    const uint32_t line = (record.textScrollY + static_cast<uint32_t>(sourceLine(record))) & (kTextPlaneSize - 1);
    const uint16_t* plane0 = memory.text + line * kTextLineWords;
    const uint16_t* plane1 = plane0 + kTextPlaneWords;
    const uint16_t* plane2 = plane1 + kTextPlaneWords;
    const uint16_t* plane3 = plane2 + kTextPlaneWords;
    uint16_t* ts = buffers.ts.data() + LineBuffers::kMargin;
    uint8_t* flags = buffers.flags.data() + LineBuffers::kMargin;

    uint32_t x = record.textScrollX & (kTextPlaneSize - 1);
    int32_t i = 0;
    while (i < width && x < kTextPlaneSize) {
        const uint32_t word = x >> 4;
        const uint32_t a = plane0[word], b = plane1[word], c = plane2[word], d = plane3[word];
        const int32_t run = std::min<int32_t>(16 - static_cast<int32_t>(x & 15), width - i);
        for (int32_t k = 0; k < run; ++k, ++i, ++x) {
            const uint32_t s = 15 - (x & 15);
            const uint32_t code =
                ((a >> s) & 1) | (((b >> s) & 1) << 1) | (((c >> s) & 1) << 2) | (((d >> s) & 1) << 3);
            if (code) {
                ts[i] = buffers.textColour(code);
                flags[i] |= kTextPixel;
            } else if (fill) {
                ts[i] = buffers.textColour(0);
            }
        }
    }
    // Beyond the plane's right edge the text is transparent.
    if (fill) std::fill(ts + i, ts + width, buffers.textColour(0));
}

}  // namespace x68k
