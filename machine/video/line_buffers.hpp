#pragma once
// What the plane renderers read and fill for one output line: the video memories, the converted palette and
// the line buffers, all indexed by output pixel. The text/sprite line keeps a 16-pixel margin on the left so
// that sprites and BG cells may start left of the screen edge.

#include <array>
#include <cstdint>

namespace x68k {

struct VideoMemory {
    const uint16_t* text = nullptr;     // four planes of 0x10000 words
    const uint16_t* graphic = nullptr;  // 0x40000 words
    const uint8_t* pcg = nullptr;       // 0x8000 bytes, big-endian order
    const uint16_t* sprite = nullptr;   // sprite attributes and controller registers
    const uint8_t* palette = nullptr;   // 0x400 bytes, big-endian order
};

// Pixel flags of the text/sprite line.
inline constexpr uint8_t kTextPixel = 0x01;
inline constexpr uint8_t kSpritePixel = 0x02;

struct LineBuffers {
    static constexpr int32_t kMargin = 16;
    static constexpr int32_t kTextSpriteSize = 1600;
    static constexpr int32_t kGraphicSize = 1024;
    static constexpr uint16_t kNoOwner = 0xFFFF;

    int32_t width = 0;
    // 0-255 text and sprite palette, 256-511 graphic palette, as RGB565 with the intensity bit in bit 5.
    std::array<uint16_t, 512> palette{};
    // Both colours of each pair of 4-bit codes in each block of 16 text and sprite colours (pixel_lanes.hpp).
    std::array<uint32_t, 16 * 256> textPairs{};
    // Every colour word converted with the line's contrast, for the 65536-colour page.
    const uint16_t* colours = nullptr;
    // Without contrast scaling a colour word converts byte by byte; the 65536-colour page then takes its
    // pixels' two palette bytes converted: high byte by the pixel's high byte, low byte by its low byte.
    bool pixelBytesConverted = false;
    std::array<uint16_t, 256> pixelHighColour{};
    std::array<uint16_t, 256> pixelLowColour{};

    std::array<uint16_t, kTextSpriteSize> ts{};  // pixel x at x + kMargin
    std::array<uint8_t, kTextSpriteSize> flags{};
    std::array<uint16_t, kTextSpriteSize> owner{};  // sprite number x 8 of the pixel's painter
    std::array<uint16_t, kGraphicSize> g1{};
    std::array<uint16_t, kGraphicSize> g2{};  // special pixels
    std::array<uint16_t, kGraphicSize> g3{};  // the split page's other pixels
    std::array<uint8_t, kGraphicSize> colourless{};
    bool g1Valid = false;
    bool splitValid = false;

    uint16_t textColour(uint32_t code) const { return palette[code & 0xFF]; }
    const uint32_t* textBlockPairs(uint32_t block) const { return textPairs.data() + 256 * (block & 0xF); }
    uint16_t graphicColour(uint32_t code) const { return palette[256 + (code & 0xFF)]; }
};

}  // namespace x68k
