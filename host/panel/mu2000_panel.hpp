#pragma once
// Paints the MU2000's LCD image as its yellow-green backlit graphic display: 1935 elements (two rows of text,
// small text, indicators, a 16 x 16 dot picture and a symbol) at fixed places of a 480 x 270 picture, each with
// its own coverage mask, dimmed by the panel's contrast. UI thread only: the buffers are static.

#include <array>
#include <cstddef>
#include <cstdint>

namespace mac {

struct Mu2000LcdImage {
    uint8_t cells[48][8];  // 0-23 the upper row of the controller's memory, 24-47 the lower; low 5 bits are dots
    uint8_t contrast;      // 1..8
};
static_assert(sizeof(Mu2000LcdImage) == 385);
static_assert(offsetof(Mu2000LcdImage, contrast) == 384);

inline constexpr int32_t kMu2000ElementCount = 1935;
inline constexpr int32_t kMu2000ImageWidth = 480;
inline constexpr int32_t kMu2000ImageHeight = 270;

// The on/off state of every element, in the display's element order; returns 1935.
int32_t unpack_lcd_image(const Mu2000LcdImage& image, std::array<bool, kMu2000ElementCount>& states);

// Paints rows first_row up to end_row of the 480 x 270 picture (RGB565, 480-pixel stride).
void draw_panel_image(uint16_t* pixels, int32_t width, const Mu2000LcdImage& image, int32_t first_row, int32_t end_row);

}  // namespace mac
