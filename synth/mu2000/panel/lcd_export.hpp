#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "synth/mu2000/panel/native_panel.hpp"

namespace smu2000 {

class rom_view;
class module_state;

inline constexpr int32_t lcd_columns = 24;
inline constexpr int32_t lcd_cells = 48;

// The LCD as dots: 48 cells (row 0 columns 0-23, then row 1) of eight dot rows, top first, five dots in bits 4
// down to 0 (bit 4 leftmost); then the contrast 1-8.
struct mu2000_lcd_image {
    std::array<std::array<uint8_t, 8>, lcd_cells> cells{};
    uint8_t contrast = 0;
};
static_assert(sizeof(mu2000_lcd_image) == 385);
static_assert(offsetof(mu2000_lcd_image, contrast) == 384);

// A composed page: 48 character codes in cell order and the eight custom characters. Codes 0-15 show custom
// character code mod 8; the rest come from the font ROM.
struct lcd_page {
    std::array<uint8_t, lcd_cells> chars{};
    std::array<std::array<uint8_t, 8>, 8> cgram{};
};

// The latest-value hand-over of panel snapshots from the sound-module thread to the UI thread: the writer fills
// its own slot and swaps it in with the "new" bit; the reader swaps only when the bit is set, so it keeps its slot
// (and the same snapshot) until a newer one exists. Neither side waits.
class snapshot_triple_buffer {
public:
    // Writer side.
    panel_snapshot& writer_slot() { return slots_[writer_]; }
    void publish();
    // Reader side: the newest snapshot, or null before the first publication.
    const panel_snapshot* take();

private:
    static constexpr uint32_t new_bit = 4;
    static constexpr uint32_t slot_bits = 3;

    std::array<panel_snapshot, 3> slots_{};
    std::atomic<uint32_t> control_{1};
    uint32_t writer_ = 0;
    uint32_t reader_ = 2;
    std::atomic<uint32_t> ready_{0};
};

// The page of a snapshot with the message overlay in columns 0-16.
void mu2000_compose_lcd(const panel_snapshot& snapshot, const rom_view& view, lcd_page& page);

// The page's cells as dots: custom characters from the page, the rest from the font ROM (16 bytes per code, the
// first 8 its rows; rows past the image's end are blank).
void lcd_page_dots(const lcd_page& page, std::span<const uint8_t> font, mu2000_lcd_image& image);

// The UI thread's read of a module: asks for a snapshot and composes the newest one there is. False, the image
// untouched, without an engine or before the first snapshot.
bool read_lcd(module_state& module, mu2000_lcd_image& image);

}  // namespace smu2000

bool mu2000_read_lcd(smu2000::mu2000_lcd_image* image);
