// The edit pages: parameter lines and value texts, the drum page, the EQ page with its curve, and the address view.
#include "synth/mu2000/panel/lcd_edit_pages.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "synth/mu2000/native_fx/program_rom.hpp"
#include "synth/mu2000/panel/lcd_composer.hpp"
#include "synth/mu2000/panel/lcd_effect_pages.hpp"
#include "synth/mu2000/panel/lcd_top_screen.hpp"

namespace smu2000 {
namespace {

// Turns a panel snapshot into the two rows of the edit screens. format_edit_page picks the screen:
// the swallow message first, then the address view, the effect pages, the EQ page, and last the
// pages described by page_table. For a table page the current item's page_param supplies a label
// and a value kind; fetch_label and format_value make texts of them, and put_param_line sets these
// between two scroll symbols. Fixed texts and lists are read from the ROM through rom_view.
// Nothing is kept between calls; the results are cells written into the given page.
constexpr uint8_t scroll_end = 21;
constexpr uint8_t scroll_up = 19;
constexpr uint8_t scroll_down = 18;
// Label and value share these cells; with a scroll symbol on each side a parameter line takes 17
// cells, the width of the page area.
constexpr int32_t label_cells = 15;

constexpr uint64_t off_text = text_id(0x1D0154, 3);
constexpr uint64_t on_text = text_id(0x1D0158, 3);
constexpr uint32_t note_names = 0x1CFF4D;
constexpr uint32_t frequency_names = 0x2B1A60;
constexpr uint64_t swallow_row0 = text_id(0x1D0694, 16);
constexpr uint64_t swallow_row1 = text_id(0x1D06A5, 14);
constexpr uint64_t no_address_text = text_id(0x1D06FA, 13);
constexpr uint64_t address_row0 = text_id(0x1D06B6, 15);
constexpr uint64_t address_row1 = text_id(0x1D06C7, 16);
constexpr uint32_t eq_type_names = 0x1D3B54;

// Indexed by bank MSB minus 126. The byte found for a program selects a 12-byte record in
// kit_records.
constexpr std::array<uint32_t, 2> kit_index_tables = {0x29BE58, 0x299FCC};  // bank 126, 127
constexpr std::array<uint32_t, 2> kit_records = {0x29BDEC, 0x299DC0};

struct page_title {
    uint8_t page;
    uint64_t text;
};
constexpr std::array<page_title, 3> page_titles = {
    {{6, text_id(0x1D5232, 8)}, {7, text_id(0x1D9F42, 6)}, {13, text_id(0x1D4207, 8)}}};

// Dot heights of the EQ curve for gain offsets 0-12.
constexpr std::array<int32_t, 13> curve_heights = {0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 7};

using line = lcd_line;

// A string_view need not end in a NUL, so its length goes in as the precision; snprintf cuts the
// text to the buffer and terminates it.
void print_text(char* text, size_t size, std::string_view s) {
    std::snprintf(text, size, "%.*s", int(s.size()), s.data());
}

// The index is not checked here, so a caller must pass one that lies within the table.
std::string_view list_text(const rom_view& view, uint32_t base, uint32_t stride, uint32_t length, int32_t index) {
    return view.fetch_trimmed_text(text_id(base + stride * uint32_t(index), length));
}

// The sign is passed apart because a value such as -0.3 would lose it in the integer division.
// With centre 128, 115 is 13 away and gives -01.3. The format must take a char and two ints.
void format_signed_tenths(char* text, size_t size, int32_t v, int32_t centre, const char* format) {
    const int32_t d = std::abs(v - centre);
    std::snprintf(text, size, format, v < centre ? '-' : '+', d / 10, d % 10);
}

// Gain 64 is flat: 70 gives 3 and 52 gives -7. The clamp also keeps the index within the 13
// entries.
int32_t eq_dot_height(int32_t gain) {
    const int32_t d = std::clamp(gain - 64, -12, 12);
    return d >= 0 ? curve_heights[size_t(d)] : -curve_heights[size_t(-d)];
}

// One point of the curve as the left or right bar of its cell, the other bar kept.
void put_curve_bar(lcd_page& page, int32_t cell, bool right, int32_t height) {
    uint8_t& code = page.chars[size_t(cell)];
    // Codes 127 to 207 hold right + 9 x left, so 127 + 20 is left 2, right 2. Another code, such
    // as a space or a letter, counts as two empty bars and is replaced.
    const int32_t old = code >= lcd_code::two_bars && code <= lcd_code::two_bars + 80 ? code - lcd_code::two_bars : 0;
    int32_t l = old / 9, r = old % 9;
    (right ? r : l) = height;
    code = l == 0 && r == 0 ? lcd_code::space : two_bar_glyph(l, r);
}

// Draws 13 points over cells 10-16 of both rows: the five gains, with two interpolated points
// between neighbours. Heights count from a middle line of 8, so a flat curve fills the lower row
// and a boost rises into the upper one.
void draw_eq_curve(const panel_snapshot& s, lcd_page& page) {
    for (int32_t i = 0; i <= 12; ++i) {
        // Point 12 would begin a segment without a right end; the limit makes it step 3 of the
        // last segment, which lands on the fifth gain itself.
        const int32_t segment = std::min(i / 3, 3);
        const int32_t t = i - 3 * segment;
        const int32_t a = eq_dot_height(s.eq_gain[size_t(segment)]);
        const int32_t f = eq_dot_height(s.eq_gain[size_t(segment + 1)]);
        // Adding or taking 1 before the truncating division rounds to the nearest dot on both
        // slopes. From 0 to 7 the steps are 0, 8 / 3 = 2, 15 / 3 = 5 and 22 / 3 = 7.
        const int32_t b = (f >= a ? t * (f - a) + 1 : t * (f - a) - 1) / 3;
        const int32_t l = std::clamp(a + b + 8, 0, 16);
        // Even points are right bars and odd points left bars: point 0 is the right half of cell
        // 10, points 1 and 2 share cell 11, and point 12 ends in cell 16.
        const int32_t column = 10 + (i + 1) / 2;
        const bool right = i % 2 == 0;
        // A height of 13 becomes a full lower bar of 8 and an upper bar of 5. Up to 8 the upper
        // cell is not touched, so a text there stays.
        put_curve_bar(page, row1 + column, right, std::min(l, 8));
        if (l >= 9) put_curve_bar(page, column, right, l - 8);
    }
}

void format_drum_page(const panel_snapshot& s, const rom_view& view, lcd_page& page) {
    put_cell(page, 0, lcd_code::part_on);
    const int32_t note = std::min<int32_t>(s.drum_note, 127);
    put_cells(page, 1, list_text(view, note_names, 4, 4, note), 3);
    put_cell(page, 4, ':');
    put_cells(page, 5, drum_instrument_name(view, s.bank_msb, s.program, s.drum_note), 12);
}

}  // namespace

std::string_view fetch_label(const rom_view& view, uint64_t id) {
    const std::string_view text = view.fetch_trimmed_text(id);
    const size_t equals = text.find('=');
    // The equals sign stays in the label, so that put_param_line can set the value right behind
    // it.
    return equals == std::string_view::npos ? text : text.substr(0, equals + 1);
}

// Goes from the program to a kit index, from there to the kit's record, and from the record to its
// name table. The returned view points into the ROM bytes and must not outlive them.
std::string_view drum_instrument_name(const rom_view& view, int32_t msb, int32_t program, int32_t note) {
    if (note < 13 || note > 91 || (msb != 126 && msb != 127) || !view.rom_variant()) return {};
    const std::vector<uint8_t>& bytes = *view.program_rom();
    const native_fx::program_rom rom(bytes);
    const size_t bank = size_t(msb - 126);
    const uint32_t index = rom.u8(kit_index_tables[bank] + (program & 127));
    const uint32_t table = rom.u32(kit_records[bank] + 12 * index + 8);
    // Notes 13-91 are 79 names of 12 bytes, 948 in all, so this one check covers each note; note
    // 36, for example, lies at offset 276.
    if (table < 0x200000 || size_t(table) + 948 > bytes.size()) return {};
    const std::string_view name(reinterpret_cast<const char*>(bytes.data() + table + 12 * uint32_t(note - 13)), 12);
    if (!std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c <= 0x7E; })) return {};
    if (name == "************") return {};
    // For a name of spaces alone the search returns npos, and adding 1 wraps to 0, which gives an
    // empty name.
    return name.substr(0, name.find_last_not_of(' ') + 1);
}

// The text is emptied first, so a kind without a case, such as 25, leaves an empty string.
void format_value(const rom_view& view, const page_param& param, int32_t v, char* text, size_t size) {
    if (size == 0) return;
    text[0] = '\0';
    switch (param.kind) {
        case 0:
        case 13:
            // The width of 3 counts the sign: 64 gives +00 and 54 gives -10.
            std::snprintf(text, size, "%+03d", v - 64);
            break;
        case 1:
            std::snprintf(text, size, "%03d", v);
            break;
        case 2:
            std::snprintf(text, size, "%02d", v);
            break;
        case 3:
            if (v == 0) {
                print_text(text, size, view.fetch_trimmed_text(off_text));
            } else {
                std::snprintf(text, size, "%d", v);
            }
            break;
        case 4:
            if (v < 0) {
                print_text(text, size, view.fetch_trimmed_text(off_text));
            } else {
                // Sixteen values share a letter: 0 is A01, 15 is A16 and 17 is B02.
                std::snprintf(text, size, "%c%02d", 'A' + v / 16, v % 16 + 1);
            }
            break;
        case 5:
            format_signed_tenths(text, size, v, 128, "%c%02d.%d");
            break;
        case 6:
            print_text(text, size, list_text(view, 0x1CFF29, 6, 6, std::clamp(v, 0, 5)));
            break;
        case 7:
            print_text(text, size, view.fetch_trimmed_text(text_id(v == 0 ? 0x1D015C : 0x1D0164, 4)));
            break;
        case 8:
            print_text(text, size, view.fetch_trimmed_text(v == 0 ? off_text : on_text));
            break;
        case 9:
            print_text(text, size, list_text(view, note_names, 4, 4, std::clamp(v, 0, 127)));
            break;
        case 10:
            // Kinds 10 and 11 read the same table but hold the value to different spans of it.
            print_text(text, size, list_text(view, frequency_names, 4, 4, std::clamp(v, 4, 40)));
            break;
        case 11:
            print_text(text, size, list_text(view, frequency_names, 4, 4, std::clamp(v, 28, 58)));
            break;
        case 12:
            print_text(text, size, pan_text(view, v));
            break;
        case 14:
            format_signed_tenths(text, size, v, 1024, "%c%03d.%d");
            break;
        case 15:
            if (v >= 16) {
                print_text(text, size, view.fetch_text(text_id(0x1D016C, 3)));
            } else {
                std::snprintf(text, size, "%02d", v + 1);
            }
            break;
        case 16:
            std::snprintf(text, size, "%02d", v + 1);
            break;
        case 17:
            print_text(text, size, view.fetch_trimmed_text(text_id(v == 0 ? 0x1D0170 : 0x1D0178, 5)));
            break;
        case 18:
        case 20:
        case 21:
            std::snprintf(text, size, "%d", v + 1);
            break;
        case 19:
            print_text(text, size, list_text(view, 0x1D0180, 4, 3, std::clamp(v, 0, 4)));
            break;
        case 22:
            print_text(text, size,
                       view.fetch_trimmed_text(text_id(v == 0   ? 0x1D0198
                                                       : v == 2 ? 0x1D51EF
                                                                : 0x1D01A4,
                                                       11)));
            break;
        case 23:
            print_text(text, size, list_text(view, 0x1D0250, 12, 11, std::clamp(v, 0, 2)));
            break;
        case 24:
            print_text(text, size, list_text(view, 0x1D0280, 4, 3, std::clamp(v, 0, 2)));
            break;
        case 26:
            if (v < 96) {
                std::snprintf(text, size, "%02d", v);
            } else {
                print_text(text, size, view.fetch_text(text_id(0x1D01D8, 3)));
            }
            break;
        default:
            break;
    }
}

void put_param_line(lcd_page& page, int32_t start, bool first, bool last, std::string_view label,
                    std::string_view value) {
    // The label is cut to 15 cells and the value gets what remains: a label of 7 leaves 8. A label
    // of 15 leaves none, and the value is not drawn. Cells behind a short value are not cleared.
    put_cell(page, start, first ? scroll_end : scroll_up);
    put_cell(page, start + 16, last ? scroll_end : scroll_down);
    const size_t length = std::min<size_t>(label.size(), label_cells);
    put_cells(page, start + 1, label, length);
    if (length <= 14) put_cells(page, start + 1 + int32_t(length), value, label_cells - length);
}

void format_param_line(const panel_snapshot& s, const rom_view& view, lcd_page& page, const page_param& param,
                       int32_t item_count, int32_t start) {
    char value[12];
    format_value(view, param, s.item_value, value, sizeof value);
    put_param_line(page, start, s.edit_item == 0, s.edit_item == item_count - 1, fetch_label(view, param.label), value);
}

int32_t edit_page_items(const panel_snapshot& s) {
    const int32_t count = int32_t(page_table(s.edit_page, s.performance_on != 0).size());
    // The minimum, rather than a plain 1, keeps the count of an empty table at 0.
    return s.edit_page <= 4 && s.selected_part >= first_ad_part ? std::min(count, 1) : count;
}

void format_edit_page(const panel_snapshot& s, const rom_view& view, lcd_page& page) {
    // Each early return takes the whole screen, so the order of these tests is a priority: with
    // both flags set, the swallow text wins over the address view.
    if (s.swallow_key == 1) {
        copy_text(page, 0, view.fetch_text(swallow_row0));
        copy_text(page, row1, view.fetch_text(swallow_row1));
        return;
    }
    if (s.address_view == 1) {
        format_edit_address_view(s, view, page);
        return;
    }
    if (s.edit_page >= 8 && s.edit_page <= 11) {
        format_effect_page(s, view, page);
        return;
    }
    if (s.edit_page == 12) {
        format_eq_page(s, view, page);
        return;
    }
    const std::span<const page_param> table = page_table(s.edit_page, s.performance_on != 0);
    const int32_t items = edit_page_items(s);
    // The count can be smaller than the table, so the item is held against the count before the
    // table is indexed.
    if (s.edit_item >= items) return;  // no such item on this page
    const page_param& param = table[s.edit_item];
    if (s.edit_page <= 4) {
        format_param_line(s, view, page, param, items, 0);
        draw_meter_row(s, page, row1, 16);
        // Has to follow draw_meter_row, as it clears a cell of that row. In performance mode cells
        // 3-16 go too, which leaves cells 1 and 2.
        put_cell(page, row1, lcd_code::space);
        if (s.performance_on) {
            for (int32_t c = 3; c <= 16; ++c) put_cell(page, row1 + c, lcd_code::space);
        }
        return;
    }
    if (s.edit_page == 5) {
        format_drum_page(s, view, page);
    } else {
        for (const page_title& title : page_titles) {
            if (title.page == s.edit_page) copy_text(page, 0, view.fetch_text(title.text));
        }
    }
    format_param_line(s, view, page, param, items, row1);
}

void format_edit_address_view(const panel_snapshot& s, const rom_view& view, lcd_page& page) {
    // Bytes 0-2 are the address, 3-6 the data, 7 the number of data bytes, and 8 and 9 choose the
    // model byte. With a count of 0 a ROM text is shown instead.
    const std::array<uint8_t, 10>& p = s.sysex_preview;
    const int32_t count = p[7];
    if (count != 0) {
        const char* model = p[8] ? "59" : (p[9] & 1) ? "49" : "4C";
        line top;
        // This makes exactly 17 characters, the width of the page area.
        std::snprintf(top.text, sizeof top.text, "=F0 4310%s %02X%02X%02X", model, p[0], p[1], p[2]);
        copy_text(page, 0, top);
        line bottom;
        size_t at = 0;
        bottom.text[at++] = ' ';
        // The array has room for four data bytes, so a larger count is held to 4. The longest row
        // is then 1 + 8 + 3 = 12 characters.
        for (int32_t k = 0; k < std::min(count, 4); ++k) {
            at += size_t(std::snprintf(bottom.text + at, sizeof bottom.text - at, "%02X", p[size_t(3 + k)]));
        }
        std::snprintf(bottom.text + at, sizeof bottom.text - at, " F7");
        copy_text(page, row1, bottom);
        return;
    }
    if (s.edit_page == 5 || (s.edit_page == 6 && s.performance_on && s.edit_item == 17)) {
        copy_text(page, 0, view.fetch_text(no_address_text));
        return;
    }
    copy_text(page, 0, view.fetch_text(address_row0));
    copy_text(page, row1, view.fetch_text(address_row1));
}

void format_eq_page(const panel_snapshot& s, const rom_view& view, lcd_page& page) {
    put_cell(page, 0, lcd_code::part_on);
    put_cell(page, row1, s.edit_item == 0 ? scroll_end : scroll_up);
    // The symbol stands in cell 9 rather than 16 because the curve takes the cells from 10 on.
    put_cell(page, row1 + 9, s.edit_item == 5 ? scroll_end : scroll_down);
    line text;
    if (s.edit_item == 0) {
        put_cells(page, 1, "EQ:Type", 7);
        const std::string_view type = list_text(view, eq_type_names, 7, 7, s.eq_type);
        std::snprintf(text.text, sizeof text.text, "=%.*s", int(type.size()), type.data());
        put_cells(page, row1 + 1, text, 8);
    } else if (s.edit_item <= 5) {
        std::string_view frequency =
            list_text(view, frequency_names, 4, 4, std::min<int32_t>(s.eq_freq[size_t(s.edit_item - 1)], 52));
        // For an entry of spaces alone the search returns npos; the minimum then removes just the
        // whole text.
        frequency.remove_prefix(std::min(frequency.find_first_not_of(' '), frequency.size()));
        // A closing k joins the unit, so 1.2k would read EQ:1.2kHz, while 80 is padded to three
        // places as EQ: 80 Hz.
        if (!frequency.empty() && frequency.back() == 'k') {
            std::snprintf(text.text, sizeof text.text, "EQ:%.*skHz", int(frequency.size() - 1), frequency.data());
        } else {
            std::snprintf(text.text, sizeof text.text, "EQ:%3.*s Hz", int(frequency.size()), frequency.data());
        }
        put_cells(page, 1, text, 16);
        std::snprintf(text.text, sizeof text.text, "=%+03ddB", s.item_value - 64);
        put_cells(page, row1 + 1, text, 8);
    }
    // Drawn after the texts, so a bar that reaches a text cell replaces the character.
    draw_eq_curve(s, page);
}

}  // namespace smu2000
