/*
 * Turns shapes given in the panel's design units into weighted float additions on the pixel
 * buffer. PanelCanvas::fit sets the scale and offsets that fill_panel_rect uses for each edge, so
 * it has to run before drawing. Shapes are summed rather than written over what is there, so
 * overlapping ones accumulate.
 */
#include "host/panel/panel_canvas.hpp"

#include <algorithm>
#include <cmath>

namespace mac {

Rgb rgb_of(uint32_t colour) {
    return {static_cast<float>((colour >> 16) & 0xFF), static_cast<float>((colour >> 8) & 0xFF),
            static_cast<float>(colour & 0xFF)};
}

void PanelCanvas::fit(int32_t output_width, int32_t output_height) {
    width = output_width;
    height = output_height;
    // The smaller ratio keeps both dimensions inside the output, and the offsets split the rest
    // evenly. At 1280 x 480 the ratios are about 1.727 and 1.791, so the width decides and about
    // 8.5 pixels stay free above and below.
    scale = std::min(static_cast<float>(width) / kDesignWidth, static_cast<float>(height) / kDesignHeight);
    x_offset = (static_cast<float>(width) - kDesignWidth * scale) / 2.0f;
    y_offset = (static_cast<float>(height) - kDesignHeight * scale) / 2.0f;
}

namespace {

// The overlap of [a0, a1) with the pixel [p, p + 1).
float overlap(float a0, float a1, int32_t p) {
    return std::max(0.0f, std::min(a1, static_cast<float>(p + 1)) - std::max(a0, static_cast<float>(p)));
}

}  // namespace

void fill_panel_rect(PanelCanvas& canvas, float x, float y, float w, float h, uint32_t colour, float weight) {
    const float x0 = x * canvas.scale + canvas.x_offset;
    const float x1 = (x + w) * canvas.scale + canvas.x_offset;
    const float y0 = y * canvas.scale + canvas.y_offset;
    const float y1 = (y + h) * canvas.scale + canvas.y_offset;
    const Rgb c = rgb_of(colour);
    const Rgb delta{c.r - canvas.reference.r, c.g - canvas.reference.g, c.b - canvas.reference.b};
    const int32_t row_end = std::min({static_cast<int32_t>(std::ceil(y1)), canvas.end_row, canvas.height});
    const int32_t column_begin = std::max(0, static_cast<int32_t>(std::floor(x0)));
    const int32_t column_end = std::min(static_cast<int32_t>(std::ceil(x1)), canvas.width);
    for (int32_t row = std::max(static_cast<int32_t>(std::floor(y0)), canvas.first_row); row < row_end; ++row) {
        // Both the shape's top and first_row may be negative, and such a row would index before
        // the buffer.
        if (row < 0) continue;
        const float vertical = overlap(y0, y1, row) * weight;
        Rgb* line = canvas.pixels + static_cast<size_t>(row) * static_cast<size_t>(canvas.width);
        for (int32_t column = column_begin; column < column_end; ++column) {
            // Coverage is the product of both overlaps: a span from 2.25 to 3.5 gives column 2 a
            // share of 0.75 and column 3 a share of 0.5.
            const float area = overlap(x0, x1, column) * vertical;
            line[column].r += area * delta.r;
            line[column].g += area * delta.g;
            line[column].b += area * delta.b;
        }
    }
}

}  // namespace mac
