// The LCD page composer: the common items of every page (part number, level glyph) and the page of each mode,
// with the fixed pages of the system-mode choice and the performance name, copy, store and undo.
#include "synth/mu2000/panel/lcd_composer.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "synth/mu2000/panel/lcd_edit_pages.hpp"
#include "synth/mu2000/panel/lcd_icons.hpp"
#include "synth/mu2000/panel/lcd_menu_pages.hpp"
#include "synth/mu2000/panel/lcd_top_screen.hpp"

namespace smu2000 {
namespace {

using page_formatter = void (*)(const panel_snapshot&, const rom_view&, lcd_page&);

// The formatter of each mode; modes of 10 and more show only the common items.
constexpr std::array<page_formatter, 10> formatters = {
    format_play_page,    format_menu_page,      format_edit_page, format_job_page,   format_system_mode_page,
    format_message_page, format_name_edit_page, format_copy_page, format_store_page, format_undo_page,
};

constexpr uint64_t performance_part_text = text_id(0x1D04EE, 3);
constexpr uint64_t system_mode_title = text_id(0x1D3E74, 13);
constexpr uint64_t system_mode_choices = text_id(0x1D3E85, 16);
constexpr uint64_t name_edit_title = text_id(0x1D4229, 17);
constexpr uint64_t copy_title = text_id(0x1D46B0, 12);
constexpr uint64_t copy_from = text_id(0x1D46C1, 5);
constexpr uint64_t copy_to = text_id(0x1D46CA, 4);
constexpr uint64_t store_title = text_id(0x1D46D2, 13);
constexpr uint64_t confirm_line = text_id(0x1D0503, 15);
constexpr uint64_t undo_title = text_id(0x1D4714, 13);
// The name fills columns 3-14 of the second row, between the brackets at 2 and 15.
constexpr int32_t name_length = 12;

using line = lcd_line;

// Rounds up, so that any level above 0 shows at least one step: 1 and 16 give 1, 17 gives 2, 100
// gives 7 and 127 gives 8.
int32_t level_height(int32_t level) {
    return std::min((level + 15) / 16, 8);
}

// Both ends are included and neither is checked, so the cells must lie on the page.
void blank(lcd_page& page, int32_t first, int32_t last) {
    for (int32_t c = first; c <= last; ++c) page.chars[size_t(c)] = lcd_code::space;
}

}  // namespace

// Cells outside the display are dropped, which lets callers draw text that runs over an edge.
void put_cell(lcd_page& page, int32_t cell, uint8_t code) {
    if (cell >= 0 && cell < lcd_cells) page.chars[size_t(cell)] = code;
}

// Stops at the limit, at the end of the text or at a NUL, whichever comes first; a negative start
// cuts off the beginning of the text.
void put_cells(lcd_page& page, int32_t start, std::string_view text, size_t max) {
    for (size_t i = 0; i < std::min(text.size(), max) && text[i] != '\0'; ++i) {
        put_cell(page, start + int32_t(i), uint8_t(text[i]));
    }
}

// The glyphs are numbered with nine right heights (0-8) for each left height. Left 7 and right 8
// give the base code plus 8 + 63 = 71.
uint8_t two_bar_glyph(int32_t left, int32_t right) {
    return uint8_t(lcd_code::two_bars + std::clamp(right, 0, 8) + 9 * std::clamp(left, 0, 8));
}

// Unlike put_cells it draws nothing for a negative start, and it limits the text to the width of
// the page area, which keeps a long text off the part number and icon beside it. Cells after the
// text keep what they had.
void copy_text(lcd_page& page, int32_t start, std::string_view text) {
    if (start < 0) return;
    const size_t n = std::min(
        {text.size(), size_t(page_area_columns), page.chars.size() - std::min<size_t>(start, page.chars.size())});
    for (size_t i = 0; i < n && text[i] != '\0'; ++i) page.chars[size_t(start) + i] = uint8_t(text[i]);
}

// Tells whether the part number is shown. The plain modes always show it, the job and system-mode
// pages never do, and menus and messages do so only in the listed states.
bool part_gate(const panel_snapshot& s) {
    switch (s.mode) {
        case 0:
        case 6:
        case 7:
        case 8:
        case 9:
            return true;
        case 1:
            return s.menu_page == 0 || s.menu_page == 6;
        case 3:
        case 4:
            return false;
        case 5:
            return s.message_state == 4 || (s.confirm_kind >= 7 && s.confirm_kind <= 9);
        default:
            // Edit pages 6-12 hide the number; modes of 10 and more also end up here and follow
            // the edit page.
            return s.edit_page < 6 || s.edit_page > 12;
    }
}

// The page is rebuilt from nothing on each call, so no cell of an earlier page can remain. The
// mode's formatter runs last and may therefore overwrite the common items.
void compose_lcd_page(const panel_snapshot& s, const rom_view& view, lcd_page& page) {
    page.chars.fill(lcd_code::space);
    for (auto& glyph : page.cgram) glyph.fill(0);
    draw_part_number(s, view, page);
    draw_icon(s, view, page);
    draw_indicators(s, page);
    if (s.mode < formatters.size()) formatters[s.mode](s, view, page);
}

void draw_part_number(const panel_snapshot& s, const rom_view& view, lcd_page& page) {
    for (int32_t k = 0; k < 4; ++k) {
        // Codes 0-7 show the custom glyphs of cgram, laid out as a block four cells wide and two
        // rows high. They are placed before the gate, so the block is there even when the part
        // number is hidden.
        page.chars[size_t(20 + k)] = uint8_t(k);
        page.chars[size_t(row1 + 20 + k)] = uint8_t(4 + k);
    }
    if (!part_gate(s)) return;
    const int32_t v = s.selected_part;
    // In performance mode even an A/D part takes the numbered form, which the performance block
    // below then replaces.
    if (v < first_ad_part || s.performance_on) {
        line number;
        std::snprintf(number.text, sizeof number.text, "%02d", (v + 1) % 100);
        page.chars[17] = uint8_t(number.text[0]);
        page.chars[18] = uint8_t(number.text[1]);
        line name;
        // The second row names the port and channel: part value 17 shows 18 above and B02 below.
        std::snprintf(name.text, sizeof name.text, "%c%02d", 'A' + v / 16, v % 16 + 1);
        for (int32_t i = 0; i < 3 && name.text[i] != '\0'; ++i)
            page.chars[size_t(row1 + 17 + i)] = uint8_t(name.text[i]);
    } else {
        page.chars[17] = lcd_code::space;
        page.chars[18] = 'A';
        page.chars[size_t(row1 + 17)] = '/';
        page.chars[size_t(row1 + 18)] = 'D';
        page.chars[size_t(row1 + 19)] = uint8_t(v - 15);
    }
    // Has to follow the part drawing, since it clears the number in the first row and writes over
    // the three cells of the second.
    if (s.performance_on == 1) {
        blank(page, 17, 18);
        if (s.perf_part_view == 1) {
            line part;
            // The trailing space clears the third cell, which still holds the last digit of the
            // channel.
            std::snprintf(part.text, sizeof part.text, "%02d ", v + 1);
            for (int32_t i = 0; i < 3 && part.text[i] != '\0'; ++i)
                page.chars[size_t(row1 + 17 + i)] = uint8_t(part.text[i]);
        } else {
            const std::string_view text = view.fetch_text(performance_part_text);
            for (size_t i = 0; i < std::min<size_t>(text.size(), 3); ++i)
                page.chars[size_t(row1 + 17) + i] = uint8_t(text[i]);
        }
    }
    if (s.performance_on) {
        const int32_t level = (s.perf_part_view & 1) ? s.perf_part_volume : s.perf_volume;
        // A performance has one level here, so the left bar carries it and the right one stays at
        // full height.
        page.chars[19] = two_bar_glyph(level_height(level), 8);
    } else {
        // Volume is on the left and expression on the right: 100 and 127 give heights 7 and 8.
        page.chars[19] = two_bar_glyph(level_height(s.part_volume), level_height(s.part_expression));
    }
}

void format_system_mode_page(const panel_snapshot& s, const rom_view& view, lcd_page& page) {
    // The address view replaces the choice with the bytes of the message as hexadecimal text over
    // two rows: XG System On for choice 0, GS Reset for the others.
    if (s.address_view == 1) {
        if (s.system_mode_choice == 0) {
            copy_text(page, 0, "=F0 43104C 00007E");
            copy_text(page, row1, " 00 F7");
        } else {
            copy_text(page, 0, "=F0 411042 124000");
            copy_text(page, row1, " 7F0041 F7");
        }
        return;
    }
    copy_text(page, 0, view.fetch_text(system_mode_title));
    copy_text(page, row1, view.fetch_text(system_mode_choices));
    // The choices stand six columns apart, so the mark lands at column 0, 6 or 12. It is written
    // only in the phase where blink_on is 0; in the other phase the ROM text shows through.
    if (s.blink_on == 0 && s.system_mode_choice <= 2)
        page.chars[size_t(row1 + 6 * s.system_mode_choice)] = lcd_code::part_on;
}

void format_name_edit_page(const panel_snapshot& s, const rom_view& view, lcd_page& page) {
    copy_text(page, 0, view.fetch_text(name_edit_title));
    page.chars[size_t(row1 + 2)] = '[';
    for (int32_t i = 0; i < name_length; ++i) page.chars[size_t(row1 + 3 + i)] = s.perf_name[size_t(i)];
    page.chars[size_t(row1 + 15)] = ']';
    // A cursor at or past the name's length draws nothing.
    if (s.blink_on != 0 && s.name_cursor < name_length) {
        uint8_t& at = page.chars[size_t(row1 + 3 + s.name_cursor)];
        // A character blinks by turning into a space, but a space would not be seen to blink, so
        // it turns into the cursor glyph instead.
        at = at == lcd_code::space ? lcd_code::blank_cursor : lcd_code::space;
    }
}

void format_copy_page(const panel_snapshot& s, const rom_view& view, lcd_page& page) {
    copy_text(page, 0, view.fetch_text(copy_title));
    const std::string_view from = view.fetch_text(copy_from);
    const std::string_view to = view.fetch_text(copy_to);
    line fields;
    // The texts are views with a length and need not end in a NUL, hence the precision arguments.
    // Numbers are kept from 0 and shown from 1, so source 0 reads 001.
    std::snprintf(fields.text, sizeof fields.text, "%.*s%c%03d%.*s%c%03d", int(from.size()), from.data(),
                  s.copy_bank == 0 ? lcd_code::bank_preset : lcd_code::bank_user, s.copy_source + 1, int(to.size()),
                  to.data(), lcd_code::bank_user, s.copy_dest + 1);
    copy_text(page, row1, fields);
    if (s.blink_on != 1) return;
    // The blanked columns follow from the text lengths: 5 characters, the bank at 5, the number at
    // 6-8, 4 characters, the fixed user bank at 13 and the number at 14-16. A change in either
    // text length moves them.
    if (s.copy_cursor == 0) {
        blank(page, row1 + 5, row1 + 5);
    } else if (s.copy_cursor == 1) {
        blank(page, row1 + 6, row1 + 8);
    } else {
        blank(page, row1 + 14, row1 + 16);
    }
}

void format_store_page(const panel_snapshot& s, const rom_view& view, lcd_page& page) {
    const std::string_view title = view.fetch_text(store_title);
    line text;
    // The bank and number blink together: in this phase the title is written without them, and
    // their cells keep the spaces of the cleared page.
    if (s.blink_on == 1) {
        std::snprintf(text.text, sizeof text.text, "%.*s", int(title.size()), title.data());
    } else {
        std::snprintf(text.text, sizeof text.text, "%.*s%c%03d", int(title.size()), title.data(), lcd_code::bank_user,
                      s.store_dest + 1);
    }
    copy_text(page, 0, text);
    copy_text(page, row1, view.fetch_text(confirm_line));
}

void format_undo_page(const panel_snapshot& s, const rom_view& view, lcd_page& page) {
    const std::string_view title = view.fetch_text(undo_title);
    line text;
    // Undo can name a preset or a user performance, so the bank letter is chosen here, while the
    // store page always shows the user bank. Nothing blinks, as there is no value to choose.
    std::snprintf(text.text, sizeof text.text, "%.*s%c%03d", int(title.size()), title.data(),
                  s.undo_bank == 0 ? lcd_code::bank_preset : lcd_code::bank_user, s.undo_number + 1);
    copy_text(page, 0, text);
    copy_text(page, row1, view.fetch_text(confirm_line));
}

}  // namespace smu2000
