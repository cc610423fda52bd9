/*
 * Rasterises a fixed table of words and discs into one byte atlas and hands out sprites that point
 * into it. Each cell of a design is sampled at sixteen points, and a point is tested against
 * either the font's dots or a circle. The result is built on the first request and shared by later
 * callers, so the atlas has to live as long as the sprites do.
 */
#include "host/panel/panel_labels.hpp"

#include <string_view>
#include <vector>

#include "host/panel/lcd_font.hpp"

namespace mac {
namespace {

enum class Art { Text, Disc };

struct LabelDesign {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    Art art;
    std::string_view text;
};

// Positions and sizes are in the sprites' units, thirds of a design unit, and one table unit
// becomes one coverage cell. The array index is also the sprite's index, so reordering rows
// changes which label a caller gets.
constexpr LabelDesign kDesigns[kPanelLabelCount] = {
    {111, 179, 113, 28, Art::Text, "LEVEL"},   {468, 179, 74, 28, Art::Text, "PAN"},
    {111, 371, 145, 28, Art::Text, "REVERB"},  {466, 370, 162, 30, Art::Text, "CHORUS"},
    {111, 562, 148, 30, Art::Text, "K SHIFT"}, {468, 562, 154, 30, Art::Text, "MIDI CH"},
    {852, 210, 18, 18, Art::Disc, ""},         {856, 263, 10, 10, Art::Disc, ""},
    {856, 312, 10, 10, Art::Disc, ""},         {856, 361, 10, 10, Art::Disc, ""},
    {856, 410, 10, 10, Art::Disc, ""},         {852, 456, 18, 18, Art::Disc, ""},
    {856, 509, 10, 10, Art::Disc, ""},         {856, 558, 10, 10, Art::Disc, ""},
    {856, 607, 10, 10, Art::Disc, ""},         {856, 656, 10, 10, Art::Disc, ""},
    {852, 702, 18, 18, Art::Disc, ""},         {907, 742, 18, 28, Art::Text, "1"},
    {983, 742, 18, 28, Art::Text, "2"},        {1061, 742, 18, 28, Art::Text, "3"},
    {1137, 743, 18, 28, Art::Text, "4"},       {1218, 743, 18, 28, Art::Text, "5"},
    {1294, 742, 18, 28, Art::Text, "6"},       {1374, 743, 18, 28, Art::Text, "7"},
    {1451, 742, 18, 28, Art::Text, "8"},       {1528, 742, 18, 28, Art::Text, "9"},
    {1597, 742, 41, 29, Art::Text, "10"},      {1675, 742, 41, 29, Art::Text, "11"},
    {1753, 742, 41, 29, Art::Text, "12"},      {1831, 742, 41, 29, Art::Text, "13"},
    {1909, 742, 41, 29, Art::Text, "14"},      {1987, 742, 41, 29, Art::Text, "15"},
    {2065, 742, 41, 29, Art::Text, "16"},
};

constexpr int32_t kSubsamples = 4;
constexpr int32_t kGlyphRows = 7;
constexpr int32_t kGlyphColumns = 5;

// Whether the point (u, v), in units of the text's dot grid, lies on a lit dot. Each dot fills its whole cell,
// so neighbouring dots join into solid, bold strokes.
bool text_covers(std::string_view text, float u, float v) {
    // Negative values are refused before the casts, which truncate towards zero and would turn
    // -0.5 into column 0. The right edge needs no test here, since the character index below is
    // checked against the text's length.
    if (u < 0 || v < 0 || v >= kGlyphRows) return false;
    const int32_t column = static_cast<int32_t>(u);
    const int32_t character = column / (kGlyphColumns + 1);
    // A character takes six columns, five of dots and one blank. Column 8 is therefore character
    // 1, dot 2, and column 11 is the gap after that character.
    const int32_t dot = column % (kGlyphColumns + 1);
    if (character >= static_cast<int32_t>(text.size()) || dot == kGlyphColumns) return false;
    const LcdGlyph& glyph = lcd_font_glyph(static_cast<uint8_t>(text[static_cast<size_t>(character)]));
    // Bit 4 of a glyph row is its leftmost dot, so dot 2 is read from bit 2.
    return (glyph[static_cast<size_t>(v)] >> (kGlyphColumns - 1 - dot)) & 1;
}

// Tests the circle inscribed in the unit square: its radius is 0.5, hence the squared limit of
// 0.25. The disc is round only because the table gives discs equal width and height.
bool disc_covers(float u, float v) {
    const float du = u - 0.5f;
    const float dv = v - 0.5f;
    return du * du + dv * dv <= 0.25f;
}

// The coverage of cell (column, row) of the design, by sampling its area on a 4 x 4 grid.
uint8_t coverage_of(const LabelDesign& design, int32_t column, int32_t row) {
    // The blank column after the last character is dropped so that the word fills its box to the
    // right edge. LEVEL has 5 * 6 - 1 = 29 columns over 113 cells, a little under 4 cells per dot.
    const int32_t grid_columns = static_cast<int32_t>(design.text.size()) * (kGlyphColumns + 1) - 1;
    int32_t inside = 0;
    for (int32_t sy = 0; sy < kSubsamples; ++sy) {
        for (int32_t sx = 0; sx < kSubsamples; ++sx) {
            // Samples sit at the centres of the quarter cells, at 0.125, 0.375, 0.625 and 0.875,
            // and are then scaled to 0..1 across the design.
            const float fx = (static_cast<float>(column) + (static_cast<float>(sx) + 0.5f) / kSubsamples) /
                             static_cast<float>(design.width);
            const float fy = (static_cast<float>(row) + (static_cast<float>(sy) + 0.5f) / kSubsamples) /
                             static_cast<float>(design.height);
            const bool covered = design.art == Art::Disc
                                     ? disc_covers(fx, fy)
                                     : text_covers(design.text, fx * static_cast<float>(grid_columns),
                                                   fy * static_cast<float>(kGlyphRows));
            inside += covered ? 1 : 0;
        }
    }
    // Multiplying before the integer division keeps the precision: 8 of 16 samples give 127, and
    // all 16 give exactly 255.
    return static_cast<uint8_t>(inside * 255 / (kSubsamples * kSubsamples));
}

struct LabelArt {
    std::vector<uint8_t> atlas;
    std::array<LabelSprite, kPanelLabelCount> sprites;
};

LabelArt draw_labels() {
    LabelArt art;
    // Offsets are recorded instead of pointers because push_back may move the atlas while it
    // grows. The spans are made in a second pass, once its size is final.
    std::array<size_t, kPanelLabelCount> offsets{};
    for (size_t i = 0; i < kPanelLabelCount; ++i) {
        const LabelDesign& design = kDesigns[i];
        offsets[i] = art.atlas.size();
        for (int32_t row = 0; row < design.height; ++row) {
            for (int32_t column = 0; column < design.width; ++column) {
                art.atlas.push_back(coverage_of(design, column, row));
            }
        }
    }
    for (size_t i = 0; i < kPanelLabelCount; ++i) {
        const LabelDesign& design = kDesigns[i];
        const size_t size = static_cast<size_t>(design.width) * static_cast<size_t>(design.height);
        art.sprites[i] = {design.x, design.y, design.width, design.height,
                          std::span<const uint8_t>(art.atlas.data() + offsets[i], size)};
    }
    // The spans stay valid because returning the local either builds it in place or moves it, and
    // a moved vector keeps its buffer. A copied LabelArt would have sprites that still point into
    // the source's atlas.
    return art;
}

}  // namespace

const std::array<LabelSprite, kPanelLabelCount>& panel_label_sprites() {
    static const LabelArt art = draw_labels();
    return art.sprites;
}

}  // namespace mac
