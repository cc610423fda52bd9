/*
 * Draws the display in two layers of float pixels and converts the result to RGB565. The
 * background and printed labels go into a static layer that is rebuilt only when the size or
 * backlight changes; each draw copies the wanted rows into a working layer and paints the dots and
 * segments there. Both layers hold colours as differences from the backlight, which the conversion
 * adds back at the end. The layers and their key are shared between calls, so draws must not
 * overlap.
 */
#include "host/panel/character_panel.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "host/panel/lcd_font.hpp"
#include "host/panel/panel_canvas.hpp"
#include "host/panel/panel_labels.hpp"

namespace mac {
namespace {

constexpr uint32_t kBlack = 0x000000;
constexpr float kThird = 1.0f / 3.0f;

struct Field {
    // The painter reads length character codes straight from the record's bytes at this offset, so
    // both must follow the layout of PanelDisplay.
    size_t offset;  // within the record
    int32_t length;
    float x;
    float y;
};

// PART and INSTRUMENT on the top line, then the six values under their labels.
constexpr std::array<Field, 8> kFields{{
    {offsetof(PanelDisplay, part), 3, 34, 11},
    {offsetof(PanelDisplay, instrument), 16, 153, 11},
    {offsetof(PanelDisplay, level), 3, 34, 75},
    {offsetof(PanelDisplay, pan), 3, 153, 75},
    {offsetof(PanelDisplay, reverb), 3, 34, 139},
    {offsetof(PanelDisplay, chorus), 3, 153, 139},
    {offsetof(PanelDisplay, key_shift), 3, 34, 203},
    {offsetof(PanelDisplay, midi_channel), 3, 153, 203},
}};

constexpr float kCharacterPitch = 35;
constexpr float kDotPitch = 6;
constexpr float kDotSize = 5;
constexpr float kBarX = 293;
constexpr float kBarPitch = 26;
constexpr float kBarWidth = 24;
constexpr float kSegmentHeight = 9;
constexpr float kSegmentPitch = 11;
constexpr float kUpperSegmentsY = 71;
// Equals 71 + 8 * 11, so the lower eight segments continue the upper eight at the same pitch.
constexpr float kLowerSegmentsY = 159;

Rgb g_static_layer[PanelCanvas::kMaxPixels];
Rgb g_working_layer[PanelCanvas::kMaxPixels];

struct StaticKey {
    // No accepted picture has a width of -1, so the first draw always builds the static layer.
    int32_t width = -1;
    int32_t height = -1;
    uint32_t backlight = 0;
};
StaticKey g_static_key;

struct Colours {
    uint32_t backlight;
    uint32_t dots;
    bool lit;  // dots and segments may light
};

// Three cases: 0 gives the fixed off colours, 1 the display's own colours with dots lit, and any
// other value the display's colours with every dot and segment left unlit.
Colours colours_of(const PanelDisplay& display) {
    if (display.on == 0) return {kPanelOffBacklight, kPanelOffDotColour, false};
    return {display.backlight_colour & 0xFFFFFF, display.dot_colour & 0xFFFFFF, display.on == 1};
}

void clear_to(Rgb* pixels, size_t count, Rgb minus) {
    // Stores minus the backlight, which becomes black once convert_rows adds the backlight again.
    // Whatever the panel rectangle leaves uncovered therefore shows as black.
    std::fill(pixels, pixels + count, Rgb{-minus.r, -minus.g, -minus.b});
}

void build_static_layer(PanelCanvas canvas, uint32_t backlight) {
    canvas.pixels = g_static_layer;
    canvas.first_row = 0;
    // Built for the full height even when the draw wants a few rows, because later draws with the
    // same key may copy other rows.
    canvas.end_row = canvas.height;
    const size_t count = static_cast<size_t>(canvas.width) * static_cast<size_t>(canvas.height);
    clear_to(g_static_layer, count, rgb_of(backlight));
    // The reference follows the colour already lying underneath: black for the panel's background,
    // then the backlight for the labels printed on it.
    canvas.reference = rgb_of(kBlack);
    fill_panel_rect(canvas, 0, 0, PanelCanvas::kDesignWidth, PanelCanvas::kDesignHeight, backlight, 1.0f);
    canvas.reference = rgb_of(backlight);
    for (const LabelSprite& sprite : panel_label_sprites()) {
        for (int32_t row = 0; row < sprite.height; ++row) {
            for (int32_t column = 0; column < sprite.width; ++column) {
                const uint8_t value = sprite.coverage[static_cast<size_t>(row * sprite.width + column)];
                if (value == 0) continue;
                // Label sprites are stored at three pixels per design unit, so each sprite pixel
                // is a rectangle a third of a unit wide, and its coverage byte serves as opacity.
                fill_panel_rect(canvas, static_cast<float>(sprite.x + column) * kThird,
                                static_cast<float>(sprite.y + row) * kThird, kThird, kThird, kBlack,
                                static_cast<float>(value) / 255.0f);
            }
        }
    }
}

const uint8_t* glyph_rows(const PanelDisplay& display, uint8_t code) {
    // Codes 0 to 15 pick the eight user glyphs, each reachable twice: code 9 shows the same glyph
    // as code 1.
    if (code < 16) return display.user_glyphs[code & 7];
    return lcd_font_glyph(code).data();
}

void paint_characters(PanelCanvas& canvas, const PanelDisplay& display, const Colours& colours) {
    const uint8_t* record = reinterpret_cast<const uint8_t*>(&display);
    for (const Field& field : kFields) {
        for (int32_t p = 0; p < field.length; ++p) {
            const uint8_t* rows = glyph_rows(display, record[field.offset + static_cast<size_t>(p)]);
            const float left = field.x + kCharacterPitch * static_cast<float>(p);
            for (int32_t r = 0; r < 8; ++r) {
                for (int32_t c = 0; c < 5; ++c) {
                    // Bit 4 is the leftmost dot, so column 0 shifts by 4 and column 4 by 0.
                    const bool on = colours.lit && ((rows[r] >> (4 - c)) & 1);
                    fill_panel_rect(canvas, left + kDotPitch * static_cast<float>(c),
                                    field.y + kDotPitch * static_cast<float>(r), kDotSize, kDotSize,
                                    on ? kBlack : colours.dots, 1.0f);
                }
            }
        }
    }
}

// Segment 0 is the top one. In level mode a bar fills from the bottom: level 4 lights segments 12
// to 15, and level 16 lights them all.
bool segment_lit(const PanelDisplay& display, int32_t bar, int32_t segment) {
    if (display.bars_show_glyphs != 1) return display.bar_levels[bar] >= 16 - segment;
    // In glyph mode the bars form a dot picture: five bars share one glyph's columns, with an even
    // glyph above and the next odd one below. Bar 7, segment 10 reads glyph 2 * 1 + 1 = 3, row 2,
    // bit 4 - 2 = 2. Bar 15 uses only the leftmost column of glyphs 6 and 7.
    const int32_t glyph = 2 * (bar / 5) + (segment < 8 ? 0 : 1);
    return (display.user_glyphs[glyph & 7][segment % 8] >> (4 - bar % 5)) & 1;
}

void paint_bars(PanelCanvas& canvas, const PanelDisplay& display, const Colours& colours) {
    for (int32_t bar = 0; bar < 16; ++bar) {
        const float x = kBarX + kBarPitch * static_cast<float>(bar);
        for (int32_t segment = 0; segment < 16; ++segment) {
            const float y = segment < 8 ? kUpperSegmentsY + kSegmentPitch * static_cast<float>(segment)
                                        : kLowerSegmentsY + kSegmentPitch * static_cast<float>(segment - 8);
            const bool on = colours.lit && segment_lit(display, bar, segment);
            fill_panel_rect(canvas, x, y, kBarWidth, kSegmentHeight, on ? kBlack : colours.dots, 1.0f);
        }
    }
}

uint8_t channel_byte(float canvas_value, float backlight) {
    // Adding 0.5 makes the truncating cast round to nearest, and the clamp keeps the sum within a
    // byte.
    return static_cast<uint8_t>(std::clamp(canvas_value + backlight + 0.5f, 0.0f, 255.0f));
}

void convert_rows(const PanelCanvas& canvas, uint16_t* pixels, int32_t stride, uint32_t backlight) {
    const Rgb base = rgb_of(backlight);
    for (int32_t row = canvas.first_row; row < canvas.end_row; ++row) {
        const Rgb* line = canvas.pixels + static_cast<size_t>(row) * static_cast<size_t>(canvas.width);
        uint16_t* out = pixels + static_cast<size_t>(row) * static_cast<size_t>(stride);
        for (int32_t column = 0; column < canvas.width; ++column) {
            const uint8_t r = channel_byte(line[column].r, base.r);
            const uint8_t g = channel_byte(line[column].g, base.g);
            const uint8_t b = channel_byte(line[column].b, base.b);
            // Keeps the top 5, 6 and 5 bits: 255, 128, 0 becomes 31, 32, 0, which packs to 0xFC00.
            out[column] = static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
        }
    }
}

}  // namespace

bool draw_panel_text(uint16_t* pixels, int32_t stride, int32_t width, int32_t height, const PanelDisplay& display,
                     int32_t first_row, int32_t end_row) {
    if (!pixels || width <= 0 || height <= 0 || stride < width) return false;
    // Both layers hold kMaxPixels entries, so this check bounds every later index. The product is
    // taken in 64 bits because two large int32 sizes could overflow.
    if (static_cast<int64_t>(width) * height > PanelCanvas::kMaxPixels) return false;
    const Colours colours = colours_of(display);
    PanelCanvas canvas{};
    canvas.fit(width, height);
    if (g_static_key.width != width || g_static_key.height != height || g_static_key.backlight != colours.backlight) {
        build_static_layer(canvas, colours.backlight);
        g_static_key = {width, height, colours.backlight};
    }
    canvas.first_row = std::clamp(first_row, 0, height);
    // The lower bound is the clamped first row, so a reversed range becomes an empty one rather
    // than a negative count.
    canvas.end_row = std::clamp(end_row, canvas.first_row, height);
    canvas.pixels = g_working_layer;
    const size_t begin = static_cast<size_t>(canvas.first_row) * static_cast<size_t>(width);
    const size_t end = static_cast<size_t>(canvas.end_row) * static_cast<size_t>(width);
    // Restores clean background under the rows about to be painted, so dots of the previous draw
    // do not remain. The offsets are those of the whole picture, and pixels likewise points at row
    // 0, not at first_row.
    std::copy(g_static_layer + begin, g_static_layer + end, g_working_layer + begin);
    canvas.reference = rgb_of(colours.backlight);
    paint_characters(canvas, display, colours);
    paint_bars(canvas, display, colours);
    convert_rows(canvas, pixels, stride, colours.backlight);
    return true;
}

}  // namespace mac
