/*
 * Draws the LCD as a fixed list of small rounded elements, each with a position, a shape mask and
 * an on or off state. The layout is built once, while the states are unpacked from the image bytes
 * on every draw; the two lists are matched purely by index, so build_layout and unpack_lcd_image
 * must emit their elements in the same order. Drawing sums the mask coverage of the elements into
 * a float buffer and then turns it into dark marks on a coloured band. That buffer is static, so
 * draws must not overlap.
 */
#include "host/panel/mu2000_panel.hpp"

#include <algorithm>
#include <vector>

namespace mac {
namespace {

struct Element {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    size_t mask;  // offset into the mask atlas
};

struct ElementLayout {
    std::array<Element, kMu2000ElementCount> elements;
    std::vector<uint8_t> masks;
};

constexpr float kBandTop = 58.92344497607655f;
constexpr float kBandBottom = 211.07655502392345f;
constexpr int32_t kSubsamples = 4;

// A rounded rectangle of width x height pixels, sampled on a 4 x 4 grid per pixel.
size_t add_mask(std::vector<uint8_t>& masks, int32_t width, int32_t height) {
    const size_t offset = masks.size();
    const float radius = std::min(width, height) * 0.3f;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            int32_t inside = 0;
            for (int32_t sy = 0; sy < kSubsamples; ++sy) {
                for (int32_t sx = 0; sx < kSubsamples; ++sx) {
                    const float px = static_cast<float>(x) + (static_cast<float>(sx) + 0.5f) / kSubsamples;
                    const float py = static_cast<float>(y) + (static_cast<float>(sy) + 0.5f) / kSubsamples;
                    // Distance by which the sample lies beyond the nearest corner centre, or 0
                    // between the centres. Only when both dx and dy are positive does the circle
                    // test cut the corner; straight edges stay whole.
                    const float dx = std::max({radius - px, px - (static_cast<float>(width) - radius), 0.0f});
                    const float dy = std::max({radius - py, py - (static_cast<float>(height) - radius), 0.0f});
                    inside += dx * dx + dy * dy <= radius * radius ? 1 : 0;
                }
            }
            // Scales the 16 samples to a byte: all 16 inside give 255, 8 give 127.
            masks.push_back(static_cast<uint8_t>(inside * 255 / (kSubsamples * kSubsamples)));
        }
    }
    return offset;
}

class LayoutBuilder {
public:
    void add(int32_t x, int32_t y, int32_t width, int32_t height) {
        // Elements go to consecutive slots without a bounds check, so the additions in
        // build_layout must not exceed kMu2000ElementCount. They come to 1935.
        layout_.elements[next_++] = {x, y, width, height, mask_for(width, height)};
    }
    // The 40 dots of one 5 x 8 character cell.
    void add_cell(int32_t x, int32_t y, int32_t dot_width, int32_t dot_height, float pitch_x, float pitch_y) {
        for (int32_t row = 0; row < 8; ++row) {
            for (int32_t column = 0; column < 5; ++column) {
                // Fractional pitches are truncated per dot, not accumulated: a pitch of 4.5 puts
                // the columns at 0, 4, 9, 13 and 18.
                add(x + static_cast<int32_t>(pitch_x * static_cast<float>(column)),
                    y + static_cast<int32_t>(pitch_y * static_cast<float>(row)), dot_width, dot_height);
            }
        }
    }
    ElementLayout take() { return std::move(layout_); }
    int32_t count() const { return next_; }

private:
    // A mask depends only on its size, so equal sizes share one. Offsets are kept instead of
    // pointers because the vector may move its storage as it grows.
    size_t mask_for(int32_t width, int32_t height) {
        for (const auto& known : known_) {
            if (known[0] == width && known[1] == height) return static_cast<size_t>(known[2]);
        }
        const size_t offset = add_mask(layout_.masks, width, height);
        known_.push_back({width, height, static_cast<int32_t>(offset)});
        return offset;
    }

    ElementLayout layout_{};
    int32_t next_ = 0;
    std::vector<std::array<int32_t, 3>> known_;
};

// Two 17-character text rows across the display, the small characters at the right, the indicator strips
// above and below the picture row, the 16 x 16 dot picture, the symbol and the status indicators.
ElementLayout build_layout() {
    LayoutBuilder b;
    for (int32_t n = 0; n < 17; ++n) b.add_cell(15 + 26 * n, 67, 4, 5, 4.5f, 5.5f);
    for (int32_t n = 0; n < 17; ++n) b.add_cell(15 + 26 * n, 115, 4, 5, 4.5f, 5.5f);
    for (int32_t k = 0; k < 40; ++k) b.add(14 + 11 * k, 161, 8, 3);
    b.add_cell(457, 67, 2, 2, 2.0f, 2.0f);
    b.add_cell(468, 67, 2, 2, 2.0f, 2.0f);
    b.add_cell(457, 115, 2, 2, 2.0f, 2.0f);
    b.add_cell(468, 115, 2, 2, 2.0f, 2.0f);
    b.add_cell(457, 135, 2, 2, 2.0f, 2.0f);
    for (int32_t row = 0; row < 16; ++row) {
        for (int32_t column = 0; column < 16; ++column) b.add(147 + 6 * column, 165 + 2 * row, 5, 2);
    }
    for (int32_t j = 0; j < 16; ++j) b.add(14 + 8 * j, 170, 6, 10);
    b.add(288, 170, 32, 26);
    for (int32_t k = 0; k < 31; ++k) b.add(330 + 9 * (k % 16), 170 + 15 * (k / 16), 6, 10);
    for (int32_t k = 0; k < 31; ++k) b.add(14 + 15 * k, 199, 10, 3);
    return b.take();
}

const ElementLayout& layout() {
    // Built on the first draw and constant afterwards; the language makes this initialisation
    // happen once even with several threads.
    static const ElementLayout built = build_layout();
    return built;
}

float g_coverage[kMu2000ImageWidth * kMu2000ImageHeight];

bool bit(const Mu2000LcdImage& image, int32_t byte, int32_t bit_number) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&image);
    // Numbers bits from 0 at the low end and bytes from the start of the image record, where
    // character cell n begins at byte 8 * n.
    return (bytes[byte] >> bit_number) & 1;
}

class StateWriter {
public:
    explicit StateWriter(std::array<bool, kMu2000ElementCount>& states) : states_(states) {}
    void put(bool on) { states_[static_cast<size_t>(next_++)] = on; }
    void cell_dots(const Mu2000LcdImage& image, int32_t cell) {
        for (int32_t row = 0; row < 8; ++row) {
            // Bit 4 is written first because it is the leftmost dot, matching the left-to-right
            // columns of add_cell.
            for (int32_t b = 4; b >= 0; --b) put(bit(image, 8 * cell + row, b));
        }
    }
    int32_t count() const { return next_; }

private:
    std::array<bool, kMu2000ElementCount>& states_;
    int32_t next_ = 0;
};

void unpack_picture(const Mu2000LcdImage& image, StateWriter& out) {
    for (int32_t row = 0; row < 16; ++row) {
        // The picture's upper half lies in cells 20 to 23 and its lower half in cells 44 to 47.
        // Three cells give 15 columns, and the sixteenth is bit 4 of the fourth cell. Row 9,
        // column 7 reads cell 45, row 1, bit 2, which is byte 361.
        const int32_t base = row < 8 ? 20 : 44;
        for (int32_t column = 0; column < 16; ++column) {
            const int32_t cell = column < 15 ? base + column / 5 : base + 3;
            const int32_t b = column < 15 ? 4 - column % 5 : 4;
            out.put(bit(image, 8 * cell + row % 8, b));
        }
    }
}

struct ByteBit {
    int16_t byte;
    int8_t bit;
};

// Elements 1904 to 1934: status indicators, each one bit of the indicator bytes.
constexpr ByteBit kStatusBits[31] = {
    {184, 2}, {184, 3}, {184, 3},                                          // 1904-1906
    {185, 3}, {185, 2}, {191, 3}, {185, 3}, {185, 3}, {188, 2}, {185, 3},  // 1907-1913
    {190, 2}, {190, 3}, {187, 3}, {186, 3}, {186, 2}, {191, 2}, {187, 2},  // 1914-1920
    {-1, 0},                                                               // 1921, never lit
    {189, 2}, {188, 3}, {189, 3}, {186, 1}, {187, 1}, {188, 1}, {189, 1},  // 1922-1928
    {190, 1}, {191, 1}, {190, 0}, {191, 0}, {185, 1}, {184, 1},            // 1929-1934
};

}  // namespace

// Writes the states in layout order and returns how many were written. The groups are 680 + 680
// text dots, 40 strip marks, 200 small-character dots, 256 picture dots, 16 bars, 1 symbol, 31
// marks and 31 status indicators, 1935 in all. Adding or dropping one put shifts every later
// element onto the wrong shape.
int32_t unpack_lcd_image(const Mu2000LcdImage& image, std::array<bool, kMu2000ElementCount>& states) {
    StateWriter out(states);
    for (int32_t cell = 0; cell <= 16; ++cell) out.cell_dots(image, cell);
    for (int32_t cell = 24; cell <= 40; ++cell) out.cell_dots(image, cell);
    out.put(bit(image, 187, 0));
    out.put(bit(image, 187, 0));
    // One bit drives 32 neighbouring marks of the upper strip, so they light and go dark together.
    for (int32_t k = 0; k < 32; ++k) out.put(bit(image, 188, 0));
    out.put(bit(image, 185, 0));
    out.put(bit(image, 186, 0));
    out.put(bit(image, 184, 0));
    out.put(bit(image, 184, 0));
    out.put(bit(image, 189, 0));
    out.put(bit(image, 189, 0));
    out.cell_dots(image, 17);
    out.cell_dots(image, 18);
    for (int32_t cell = 41; cell <= 43; ++cell) out.cell_dots(image, cell);
    unpack_picture(image, out);
    for (int32_t j = 0; j < 8; ++j) {
        const uint8_t byte = image.cells[19][j];
        // Each byte feeds two neighbouring elements, and either bit of a pair is enough: 0x10
        // lights only the first, 0x01 only the second.
        out.put((byte & 0x18) != 0);
        out.put((byte & 0x03) != 0);
    }
    // The symbol has no bit in the image and is lit on every draw.
    out.put(true);
    // Bytes 376 to 383 are cell 47, whose bit 4 already serves the picture's last column; bits 0
    // to 3 carry these marks. Bit 0 stops at byte 377, which gives 7 + 3 * 8 = 31.
    for (int32_t byte = 383; byte >= 377; --byte) out.put(bit(image, byte, 0));
    for (int32_t b = 3; b >= 1; --b) {
        for (int32_t byte = 383; byte >= 376; --byte) out.put(bit(image, byte, b));
    }
    // The byte test comes first, so the entry with byte -1 is never used as an index.
    for (const ByteBit& status : kStatusBits) out.put(status.byte >= 0 && bit(image, status.byte, status.bit));
    return out.count();
}

void draw_panel_image(uint16_t* pixels, int32_t width, const Mu2000LcdImage& image, int32_t first_row,
                      int32_t end_row) {
    // The width is also the row stride of the output. Columns beyond kMu2000ImageWidth are left
    // untouched.
    if (!pixels || width < kMu2000ImageWidth) return;
    const int32_t first = std::clamp(first_row, 0, kMu2000ImageHeight);
    const int32_t end = std::clamp(end_row, first, kMu2000ImageHeight);
    const int32_t contrast = std::clamp<int32_t>(image.contrast == 0 ? 1 : image.contrast, 1, 8);
    // Higher contrast values lighten both kinds of element: 2 gives 1.0 lit and 0.06 unlit, 8
    // gives 0.52 and 0. Value 1 stands apart with 1.0 and 0.35.
    const float lit = contrast == 1 ? 1.0f : 1.0f - 0.08f * static_cast<float>(contrast - 2);
    const float unlit = contrast == 1 ? 0.35f : 0.01f * static_cast<float>(8 - contrast);

    // Only the requested rows are cleared, since coverage is added up below and old sums would
    // darken the new picture.
    std::fill(g_coverage + first * kMu2000ImageWidth, g_coverage + end * kMu2000ImageWidth, 0.0f);
    std::array<bool, kMu2000ElementCount> states{};
    unpack_lcd_image(image, states);
    const ElementLayout& elements = layout();
    for (int32_t i = 0; i < kMu2000ElementCount; ++i) {
        const Element& e = elements.elements[static_cast<size_t>(i)];
        // Dividing by 255 here turns a mask byte times the weight directly into coverage between 0
        // and 1.
        const float weight = (states[static_cast<size_t>(i)] ? lit : unlit) / 255.0f;
        for (int32_t row = std::max(e.y, first); row < std::min(e.y + e.height, end); ++row) {
            const uint8_t* mask = elements.masks.data() + e.mask + static_cast<size_t>((row - e.y) * e.width);
            float* line = g_coverage + row * kMu2000ImageWidth + e.x;
            for (int32_t column = 0; column < e.width; ++column) line[column] += mask[column] * weight;
        }
    }
    for (int32_t row = first; row < end; ++row) {
        // Share of this pixel row inside the coloured band. Row 58 overlaps it by 59 - 58.923,
        // about 0.08, and so comes out as a faint edge; rows wholly outside get 0 and turn black.
        const float band =
            std::clamp(std::min(static_cast<float>(row + 1), kBandBottom) - std::max(static_cast<float>(row), kBandTop),
                       0.0f, 1.0f);
        uint16_t* out = pixels + static_cast<size_t>(row) * static_cast<size_t>(width);
        for (int32_t column = 0; column < kMu2000ImageWidth; ++column) {
            // Coverage darkens the band colour, and the lower limit stops a sum above 1 from going
            // negative. With no coverage inside the band, v is 1 and the pixel is 168, 241, 9,
            // packed as 0xAF81.
            const float v = band * std::max(0.0f, 1.0f - g_coverage[row * kMu2000ImageWidth + column]);
            const auto r = static_cast<uint32_t>(v * 168.0f + 0.5f);
            const auto g = static_cast<uint32_t>(v * 241.0f + 0.5f);
            const auto b = static_cast<uint32_t>(v * 9.0f + 0.5f);
            out[column] = static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
        }
    }
}

}  // namespace mac
