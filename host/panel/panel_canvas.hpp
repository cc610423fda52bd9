#pragma once
// The character panel's working surface: a float RGB triple per pixel holding the picture minus the backlight,
// with the mapping from the panel's 741 x 268 design units to pixels. Shapes add their exact area coverage, so
// edges come out anti-aliased at any scale.

#include <cstdint>

namespace mac {

struct Rgb {
    float r;
    float g;
    float b;
};

Rgb rgb_of(uint32_t colour);

struct PanelCanvas {
    static constexpr int32_t kMaxPixels = 1280 * 480;
    static constexpr float kDesignWidth = 741.0f;
    static constexpr float kDesignHeight = 268.0f;

    Rgb* pixels;  // width x height, rows packed
    int32_t width;
    int32_t height;
    float scale;
    float x_offset;
    float y_offset;
    Rgb reference;  // subtracted from every colour drawn
    int32_t first_row;
    int32_t end_row;

    // Centres the panel in width x height at the largest scale that fits.
    void fit(int32_t output_width, int32_t output_height);
};

// Adds the rectangle (design units) in colour with weight, limited to the canvas's row range.
void fill_panel_rect(PanelCanvas& canvas, float x, float y, float w, float h, uint32_t colour, float weight);

}  // namespace mac
