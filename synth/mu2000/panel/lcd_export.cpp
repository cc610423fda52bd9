// The LCD export: the snapshot hand-over, the message overlay and the character codes turned into dots.
#include "synth/mu2000/panel/lcd_export.hpp"

#include <algorithm>
#include <cstdio>

#include "synth/mu2000/mu2000_module.hpp"
#include "synth/mu2000/panel/lcd_composer.hpp"

namespace smu2000 {
namespace {

// Turns the newest panel snapshot into LCD dots. read_lcd takes a snapshot, compose_lcd_page fills
// the character codes, mu2000_compose_lcd lays any message over them, and lcd_page_dots looks up
// the dot rows. In snapshot_triple_buffer the slot indices move by atomic exchange, so the writer,
// the reader and control_ hold three different slots throughout.
constexpr int32_t overlay_columns = 17;
constexpr uint64_t wrong_count_text = text_id(0x1D062E, 17);
constexpr uint64_t refused_text = text_id(0x1D060C, 17);
constexpr uint64_t checksum_text = text_id(0x1D0672, 16);
constexpr uint64_t checksum_value_text = text_id(0x1D0683, 13);
constexpr size_t font_bytes_per_code = 16;

}  // namespace

void snapshot_triple_buffer::publish() {
    const uint32_t old = control_.exchange(writer_ | new_bit, std::memory_order_acq_rel);
    // The slot swapped out is the next one to fill. It still holds an older snapshot, so the
    // writer has to overwrite it whole.
    writer_ = old & slot_bits;
    // Set after the exchange, so a reader that sees 1 here also finds the first published slot in
    // control_.
    ready_.store(1, std::memory_order_release);
}

const panel_snapshot* snapshot_triple_buffer::take() {
    if (ready_.load(std::memory_order_acquire) == 0) return nullptr;
    if (control_.load(std::memory_order_acquire) & new_bit) {
        // Storing the bare index clears the new bit, so another take() with no publish in between
        // returns the same slot.
        reader_ = control_.exchange(reader_, std::memory_order_acq_rel) & slot_bits;
    }
    return &slots_[reader_];
}

void mu2000_compose_lcd(const panel_snapshot& s, const rom_view& view, lcd_page& page) {
    compose_lcd_page(s, view, page);
    if (s.message_kind == 0) return;
    for (int32_t c = 0; c < overlay_columns; ++c) {
        page.chars[size_t(c)] = ' ';
        page.chars[size_t(lcd_columns + c)] = ' ';
    }
    if (s.message_kind == 3) {
        copy_text(page, 0, view.fetch_text(checksum_text));
        char line[20];
        const std::string_view prefix = view.fetch_text(checksum_value_text);
        std::snprintf(line, sizeof line, "%.*s%02X", int(prefix.size()), prefix.data(), s.message_value);
        copy_text(page, lcd_columns, line);
        return;
    }
    copy_text(page, 0, view.fetch_text(s.message_kind == 1 ? wrong_count_text : refused_text));
}

void lcd_page_dots(const lcd_page& page, std::span<const uint8_t> font, mu2000_lcd_image& image) {
    for (size_t cell = 0; cell < page.chars.size(); ++cell) {
        const uint8_t code = page.chars[cell];
        for (size_t r = 0; r < 8; ++r) {
            if (code < 16) {
                image.cells[cell][r] = page.cgram[code % 8][r];
                continue;
            }
            // Code 65 starts at font byte 65 * 16 = 1040, and its rows are bytes 1040 to 1047.
            const size_t at = code * font_bytes_per_code + r;
            image.cells[cell][r] = at < font.size() ? font[at] : 0;
        }
    }
}

bool read_lcd(module_state& module, mu2000_lcd_image& image) {
    if (module.engine() == nullptr) return false;
    panel_snapshot snapshot;
    if (!module.read_snapshot(snapshot)) return false;
    lcd_page page;
    mu2000_compose_lcd(snapshot, *module.view(), page);
    lcd_page_dots(page, module.lcd_font(), image);
    // The snapshot counts contrast from 0, the image from 1.
    image.contrast = uint8_t(snapshot.contrast + 1);
    return true;
}

}  // namespace smu2000

bool mu2000_read_lcd(smu2000::mu2000_lcd_image* image) {
    return image != nullptr && smu2000::read_lcd(smu2000::process_module_state(), *image);
}
