#include "machine/video/text_renderer.hpp"

#include <algorithm>
#include <array>

#include "machine/video/pixel_lanes.hpp"
#include "machine/video/pixel_vectors.hpp"
#include "machine/video/vram_changes.hpp"

namespace x68k {

namespace {

constexpr uint32_t kTextPlaneSize = 1024;

// A plane byte spread over eight byte lanes, its leftmost pixel (bit 7) in lane 0.
constexpr std::array<uint64_t, 256> kSpread = [] {
    std::array<uint64_t, 256> table{};
    for (uint32_t byte = 0; byte < 256; ++byte) {
        for (uint32_t k = 0; k < 8; ++k) {
            if (byte & (0x80u >> k)) table[byte] |= uint64_t{1} << (8 * k);
        }
    }
    return table;
}();

// The four planes of one text line.
struct TextPlanes {
    const uint16_t* plane[4];

    static uint32_t planeByte(const uint16_t* plane, uint32_t x) {
        const uint16_t word = plane[x >> 4];
        return (x & 8) ? word & 0xFF : word >> 8;
    }

    // The eight 4-bit codes of the group holding x, one per byte lane.
    uint64_t codes(uint32_t x) const {
        return kSpread[planeByte(plane[0], x)] | (kSpread[planeByte(plane[1], x)] << 1) |
               (kSpread[planeByte(plane[2], x)] << 2) | (kSpread[planeByte(plane[3], x)] << 3);
    }
};

// A whole group of eight pixels.
void drawGroup(uint64_t codes, bool fill, const uint32_t* colourPairs, uint16_t* ts, uint8_t* flags) {
    if (fill) {
        drawEight<true>(lanePairs(codes), colourPairs, ts);
    } else if (codes != 0) {
        drawEight<false>(lanePairs(codes), colourPairs, ts);
    }
    orLanes(flags, nonzeroLanes(codes) * kTextPixel);
}

#if defined(__x86_64__)

template <bool Fill>
X68K_PIXEL_VECTORS void drawGroupsVectors(const TextPlanes& planes, uint32_t x, int32_t groups, const uint16_t* palette,
                                          uint16_t* ts, uint8_t* flags) {
    for (int32_t n = 0; n < groups; ++n, x += 8) {
        drawCodes<Fill>(codesOfLanes(planes.codes(x)), palette, ts + 8 * n, flags + 8 * n, kTextPixel);
    }
}

#endif

// Whole groups from x on, which starts a group.
void drawGroups(const TextPlanes& planes, uint32_t x, int32_t groups, bool fill, const LineBuffers& buffers,
                uint16_t* ts, uint8_t* flags) {
#if defined(__x86_64__)
    if (pixelVectors()) {
        if (fill) {
            drawGroupsVectors<true>(planes, x, groups, buffers.palette.data(), ts, flags);
        } else {
            drawGroupsVectors<false>(planes, x, groups, buffers.palette.data(), ts, flags);
        }
        return;
    }
#endif
    for (int32_t n = 0; n < groups; ++n, x += 8) {
        drawGroup(planes.codes(x), fill, buffers.textBlockPairs(0), ts + 8 * n, flags + 8 * n);
    }
}

// The run of a group from its pixel first on, at a scroll that splits a group or at the line's end.
void drawPart(uint64_t codes, int32_t first, int32_t run, bool fill, const uint16_t* palette, uint16_t* ts,
              uint8_t* flags) {
    for (int32_t k = 0; k < run; ++k) {
        const uint32_t code = (codes >> (8 * (first + k))) & 0xF;
        if (fill || code != 0) ts[k] = palette[code];
        flags[k] = static_cast<uint8_t>(flags[k] | (code != 0 ? kTextPixel : 0));
    }
}

}  // namespace

int32_t sourceLine(const LineState& record) {
    const uint8_t r20Low = record.crtcRegisters[2 * 20 + 1];
    return (r20Low & 0x1C) == 0x1C ? 2 * record.line : record.line;
}

void renderTextLine(const LineState& record, const VideoMemory& memory, LineBuffers& buffers, bool fill) {
    const int32_t width = buffers.width;
    const uint32_t line = (record.textScrollY + static_cast<uint32_t>(sourceLine(record))) & (kTextPlaneSize - 1);
    const uint16_t* plane0 = memory.text + line * kTextLineWords;
    const TextPlanes planes{
        {plane0, plane0 + kTextPlaneWords, plane0 + 2 * kTextPlaneWords, plane0 + 3 * kTextPlaneWords}};
    uint16_t* ts = buffers.ts.data() + LineBuffers::kMargin;
    uint8_t* flags = buffers.flags.data() + LineBuffers::kMargin;
    const uint16_t* palette = buffers.palette.data();

    uint32_t x = record.textScrollX & (kTextPlaneSize - 1);
    int32_t i = 0;
    // Eight pixels at a time: the four plane bytes give eight 4-bit codes, one per byte lane.
    while (i < width && x < kTextPlaneSize) {
        const int32_t first = static_cast<int32_t>(x & 7);
        const int32_t groups =
            first == 0 ? std::min<int32_t>((width - i) / 8, static_cast<int32_t>(kTextPlaneSize - x) / 8) : 0;
        if (groups > 0) {
            drawGroups(planes, x, groups, fill, buffers, ts + i, flags + i);
            i += 8 * groups;
            x += static_cast<uint32_t>(8 * groups);
            continue;
        }
        const int32_t run = std::min<int32_t>(8 - first, width - i);
        drawPart(planes.codes(x), first, run, fill, palette, ts + i, flags + i);
        i += run;
        x += static_cast<uint32_t>(run);
    }
    // Beyond the plane's right edge the text is transparent.
    if (fill && i < width) std::fill(ts + i, ts + width, palette[0]);
}

}  // namespace x68k
