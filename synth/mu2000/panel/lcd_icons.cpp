// The LCD's right-hand picture: fixed page icons, voice category icons and the indicator dots.
#include "synth/mu2000/panel/lcd_icons.hpp"

#include <algorithm>

#include "synth/mu2000/native_fx/program_rom.hpp"
#include "synth/mu2000/panel/lcd_composer.hpp"

namespace smu2000 {
namespace {

// Builds the picture held in the page's eight custom characters. draw_icon picks an icon through
// page_icon_rows, which tries the special pages, then fixed_icon_offset, then voice_icon, and
// overwrites every dot row of all eight characters. draw_indicators only adds dots, mainly in
// columns 16 to 19, so it has to run after draw_icon or its dots are wiped. Icons are 32-byte
// bitmaps read from the program ROM, and an offset of 0 stands for no fixed icon.
constexpr uint32_t address_view_icon = 0x1BBC10;
constexpr uint32_t variation_page_icon = 0x1BCE90;
constexpr uint32_t insertion_page_icons = 0x1BCEB0;
constexpr std::array<uint32_t, 5> eq_icons = {0x1D3B78, 0x1D3B98, 0x1D3BB8, 0x1D3BD8, 0x1D3BF8};
constexpr uint32_t job_icon = 0x1D542A;
constexpr uint32_t performance_icon = 0x1BCF30;
constexpr uint32_t waiting_icon = 0x1D1904;
constexpr uint32_t page_icon = 0x1BBC90;
constexpr uint32_t effect_icon = 0x1BCE30;

// The A/D input presets' icons by category; categories 8-11 have none.
constexpr std::array<uint32_t, 8> ad_icons = {0x1CD504, 0x1CD524, 0x1CD544, 0x1CD564,
                                              0x1CD5C4, 0x1BC110, 0x1CD604, 0x1CD624};
constexpr uint32_t bank_121_icon = 0x1BBF10;
constexpr uint32_t bank_48_icon = 0x1CD2A4;
constexpr uint32_t kit_icon = 0x1CD0E4;
constexpr uint16_t kit_icon_mark = 0x000E;
constexpr uint32_t empty_voice_reference = 0x22D8D4;
constexpr uint32_t empty_voice_icon = 0x1BC670;
constexpr uint32_t bank_64_icon = 0x1BC690;
constexpr uint32_t category_icons = 0x1BBF70;
constexpr uint32_t program_categories = 0x1CD044;
constexpr uint32_t usable_voice_first = 0x200EE0;
constexpr uint32_t usable_voice_end = 0x23CECF;

constexpr std::array<uint8_t, 10> seven_segments = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};
// Dots of segments a-g.
constexpr std::array<std::array<int8_t, 2>, 7> segment_dots = {
    {{17, 6}, {16, 6}, {16, 3}, {16, 2}, {17, 2}, {17, 7}, {17, 3}}};

// Page 0 returns 0, which sends page_icon_rows on to the voice icon. Page 6 has its own icon only
// while performance_on is 1; otherwise it falls to the default like pages 4 and 5.
uint32_t menu_icon(const panel_snapshot& s) {
    if (s.performance_on == 1 && s.menu_page == 6) return performance_icon;
    switch (s.menu_page) {
        case 0:
            return 0;
        case 1:
            return 0x1CC538;
        case 2:
            return waiting_icon;
        case 3:
            return 0x1BBEB0;
        default:
            return effect_icon;
    }
}

uint32_t edit_icon(const panel_snapshot& s) {
    constexpr std::array<uint32_t, 7> icons = {0x1D5244, 0x1D9F02, 0x1BCE50, 0x1BCE70, 0x1BCE90, 0x1BCE30, 0x1BCE30};
    // The table starts at page 6, so page 8 takes entry 2. When drawing, page_icon_rows handles
    // pages 10 to 12 before it gets here.
    return s.edit_page >= 6 && s.edit_page <= 12 ? icons[size_t(s.edit_page - 6)] : 0;
}

// The voice's icon: A/D category, fixed banks, kits, the empty voice, bank 64, else the program's category.
bool voice_icon(const panel_snapshot& s, const rom_view& view, std::array<uint16_t, 16>& rows) {
    if (!view.rom_variant()) return false;
    if (s.selected_part >= first_ad_part) {
        // For an A/D part bank_lsb is the preset category. A category past the table returns
        // false, and draw_icon then leaves the picture as it was.
        return s.bank_lsb < ad_icons.size() && read_icon(view, ad_icons[s.bank_lsb], rows);
    }
    if (s.bank_msb == 121) return read_icon(view, bank_121_icon, rows);
    if (s.bank_msb == 48) return read_icon(view, bank_48_icon, rows);
    const native_fx::program_rom rom(*view.program_rom());
    // With gs_mode set, m is 0, which switches off the kit and bank 64 cases below; the two bank
    // tests above still use the raw MSB.
    const int32_t m = s.gs_mode == 0 ? s.bank_msb : 0;
    // The kit icon is drawn only if its first row in this ROM equals the expected mark; otherwise
    // the voice has no icon.
    if (m == 126 || m == 127) return rom.u16(kit_icon) == kit_icon_mark && read_icon(view, kit_icon, rows);
    const uint32_t record =
        view.voice_address(1 - (s.gs_mode & 1), s.voice_map_switch != 0, s.bank_msb, s.bank_lsb, s.program);
    // A record address outside the voice area gives no icon and is not read.
    if (record < usable_voice_first || record + 16 >= usable_voice_end) return false;
    bool empty = true;
    // Compares the first seven name bytes, which start at offset 2 of the record, with those of
    // the empty voice.
    for (uint32_t i = 0; i < 7; ++i) empty = empty && rom.u8(record + 2 + i) == rom.u8(empty_voice_reference + i);
    if (empty) return read_icon(view, empty_voice_icon, rows);
    if (m == 64) return read_icon(view, bank_64_icon, rows);
    // One category byte per program selects a 32-byte icon: category 3 reads at category_icons +
    // 96. The mask keeps the lookup within 128 programs.
    return read_icon(view, category_icons + 32 * uint32_t(rom.u8(program_categories + (s.program & 127))), rows);
}

bool page_icon_rows(const panel_snapshot& s, const rom_view& view, std::array<uint16_t, 16>& rows) {
    // The order of these tests is the priority: the address view wins over every page, and the
    // variation, insertion and EQ pages win over the fixed icons.
    if (s.address_view != 0) return read_icon(view, address_view_icon, rows);
    if (s.mode == 2 && s.edit_page == 10) return read_icon(view, variation_page_icon, rows);
    // Insertion icons lie 32 bytes apart and repeat every four blocks, so edit_block 5 uses icon
    // 1.
    if (s.mode == 2 && s.edit_page == 11) return read_icon(view, insertion_page_icons + 32 * (s.edit_block % 4), rows);
    if (s.mode == 2 && s.edit_page == 12) {
        if (!read_icon(view, eq_icons[0], rows)) return false;
        for (size_t k = 1; k < eq_icons.size(); ++k) {
            std::array<uint16_t, 16> other;
            if (!read_icon(view, eq_icons[k], other)) return false;
            // A dot survives only where all five icons have it set.
            for (size_t r = 0; r < rows.size(); ++r) rows[r] &= other[r];
        }
        // Row 9 becomes a solid line except for its leftmost dot, bit 15.
        rows[9] = 0x7FFF;
        return true;
    }
    // Has to come before fixed_icon_offset, which would answer these same states with
    // waiting_icon.
    if ((s.mode == 3 && s.job_kind <= 2) || (s.mode == 5 && (s.message_state == 1 || s.message_state == 3))) {
        return read_icon(view, job_icon, rows);
    }
    const uint32_t fixed = fixed_icon_offset(s);
    if (fixed != 0) return read_icon(view, fixed, rows);
    if (s.mode >= 10) return false;
    return voice_icon(s, view, rows);
}

void dot_if(lcd_page& page, bool on, int32_t x, int32_t y) {
    if (on) set_picture_dot(page, x, y);
}

// A bar of rows 15 upward: one row from 1, one more at each of 17, 33, ... 113.
void send_bar(lcd_page& page, int32_t column, int32_t value) {
    if (value < 1) return;
    // 100 gives 99 / 16 + 1 = 7 rows, 15 up to 9. The cap of 8 stops the bar at row 8, below the
    // note-shift and view dots.
    const int32_t rows = std::min((value - 1) / 16 + 1, 8);
    for (int32_t r = 0; r < rows; ++r) set_picture_dot(page, column, 15 - r);
}

// Pan 64 has row 12 to itself; lower values move down towards row 15 and higher ones up to row 9.
int32_t pan_row(int32_t pan) {
    if (pan < 22) return 15;
    if (pan < 43) return 14;
    if (pan < 64) return 13;
    if (pan == 64) return 12;
    if (pan < 86) return 11;
    return pan < 107 ? 10 : 9;
}

// Draws the distance from 64 as a units digit plus tens dots. 52 gives d = 12: dot (17, 0) without
// (16, 0) because the value is below 64, the segments of 2, then (17, 1) and (16, 7) for the ten.
// From 30 up, (17, 1) is the only tens dot.
void note_shift_dots(lcd_page& page, int32_t v) {
    const int32_t d = std::abs(v - 64);
    set_picture_dot(page, 17, 0);
    dot_if(page, v >= 64, 16, 0);
    const uint8_t segments = seven_segments[size_t(d % 10)];
    for (size_t k = 0; k < segment_dots.size(); ++k) {
        dot_if(page, (segments >> k) & 1, segment_dots[k][0], segment_dots[k][1]);
    }
    if (d >= 10) set_picture_dot(page, 17, 1);
    dot_if(page, d >= 20 && d <= 29, 16, 1);
    dot_if(page, d >= 10 && d <= 19, 16, 7);
}

void bar_view_dots(const panel_snapshot& s, lcd_page& page) {
    // The performance views have no expression entry, so from 2 on they are numbered one lower
    // than the part views: performance view 2 is pan and lights the dot of part view 3.
    const bool shifted = s.performance_on && s.bar_view >= 2;
    const int32_t t = shifted ? s.bar_view + 1 : s.bar_view;
    if (!shifted && s.bar_view == 1) {
        set_picture_dot(page, 18, 3);
        set_picture_dot(page, 19, 3);
    }
    if (!shifted && s.bar_view == 2) {
        set_picture_dot(page, 18, 4);
        set_picture_dot(page, 19, 4);
    }
    constexpr std::array<std::array<int8_t, 2>, 5> view_dots = {{{18, 5}, {18, 6}, {18, 7}, {19, 6}, {19, 7}}};
    if (t >= 3 && t <= 7) set_picture_dot(page, view_dots[size_t(t - 3)][0], view_dots[size_t(t - 3)][1]);
}

}  // namespace

void set_picture_dot(lcd_page& page, int32_t x, int32_t y) {
    if (x < 0 || x >= 20 || y < 0 || y >= 16) return;
    // Each character is 5 dots wide and 8 high. Dot (7, 10) falls in character 4 + 1 = 5, row 2,
    // bit 4 - 2 = 2.
    page.cgram[size_t((y >= 8 ? 4 : 0) + x / 5)][size_t(y % 8)] |= uint8_t(1u << (4 - x % 5));
}

// Unlike set_picture_dot this tests no range: x must be 0 to 19 and y 0 to 15.
bool picture_dot(const lcd_page& page, int32_t x, int32_t y) {
    return (page.cgram[size_t((y >= 8 ? 4 : 0) + x / 5)][size_t(y % 8)] >> (4 - x % 5)) & 1;
}

uint32_t fixed_icon_offset(const panel_snapshot& s) {
    switch (s.mode) {
        case 0:
            return s.performance_on == 1 ? performance_icon : 0;
        case 1:
            return menu_icon(s);
        case 2:
            return edit_icon(s);
        case 3:
            return s.job_kind < 3 ? waiting_icon : page_icon;
        case 4:
            if (s.system_mode_choice == 0) return 0x1BBEF0;
            return s.system_mode_choice == 1 ? 0x1BBF30 : 0x1D3EB8;
        case 5:
            if (s.message_state >= 5) return 0x1D9F22;
            return s.message_state == 2 ? page_icon : waiting_icon;
        case 6:
        case 7:
        case 8:
        case 9:
            return page_icon;
        default:
            return 0;
    }
}

bool read_icon(const rom_view& view, uint32_t offset, std::array<uint16_t, 16>& rows) {
    // The ROM variant is tested before program_rom() is dereferenced, and the sum is taken in
    // size_t so that a large offset cannot wrap past the size test.
    if (!view.rom_variant() || size_t(offset) + 32 > view.program_rom()->size()) return false;
    const native_fx::program_rom rom(*view.program_rom());
    for (size_t r = 0; r < rows.size(); ++r) rows[r] = rom.u16(offset + 2 * r);
    return true;
}

void draw_icon(const panel_snapshot& s, const rom_view& view, lcd_page& page) {
    std::array<uint16_t, 16> rows;
    if (!page_icon_rows(s, view, rows)) return;
    for (size_t y = 0; y < rows.size(); ++y) {
        const size_t first = y < 8 ? 0 : 4;
        const uint16_t w = rows[y];
        // Bit 15 is the leftmost dot. Three characters take five bits each, and bit 0 becomes
        // column 15, the first column of the fourth; columns 16 to 19 are cleared.
        page.cgram[first][y % 8] = uint8_t(w >> 11 & 0x1F);
        page.cgram[first + 1][y % 8] = uint8_t(w >> 6 & 0x1F);
        page.cgram[first + 2][y % 8] = uint8_t(w >> 1 & 0x1F);
        page.cgram[first + 3][y % 8] = uint8_t((w & 1) << 4);
    }
}

void draw_indicators(const panel_snapshot& s, lcd_page& page) {
    const bool ad = s.selected_part >= first_ad_part;
    const int32_t k = ad ? s.bank_lsb : s.ad1_setting;
    dot_if(page, s.performance_on == 0 && k != 2 && k != 3, 19, 1);
    dot_if(page, k == 2 || k == 3, 19, 2);
    // On the system mode page the dots follow the choice being made; elsewhere they follow the
    // mode in force.
    const bool a = s.mode == 4 ? s.system_mode_choice == 1 : (s.gs_mode & 1) != 0;
    const bool b = s.mode == 4 && s.system_mode_choice == 2;
    dot_if(page, !a && !b && (s.performance_on & 1) == 0, 17, 5);
    dot_if(page, a, 16, 4);
    dot_if(page, b || s.performance_on == 1, 16, 5);
    if (!part_gate(s)) return;
    set_picture_dot(page, 19, 3);
    set_picture_dot(page, 19, 4);
    const bool top = s.mode == 0 && s.bar_view == 0;
    if (top && s.address_view == 0 && (s.perf_top_view & 1) == 0) {
        dot_if(page, s.top_view == 1, 19, 0);
        dot_if(page, s.top_view == 0, 19, 5);
    }
    // Cursor dots show in one blink phase. Cursor 0 lights the first, 1 the second, and 2 or more
    // both.
    if (top && s.blink_on == 0) {
        dot_if(page, s.top_cursor == 0 || s.top_cursor >= 2, 18, 0);
        dot_if(page, s.top_cursor >= 1, 18, 1);
    }
    if (s.mode == 0 && s.blink_on == 0) bar_view_dots(s, page);
    // With a performance on and no part view, the dots show the performance's own values instead
    // of the part's. A/D parts get no note-shift dots of their own.
    const bool performance_values = s.performance_on == 1 && s.perf_part_view == 0;
    if (performance_values || !ad) note_shift_dots(page, performance_values ? s.perf_note_shift : s.part_note_shift);
    send_bar(page, 16, performance_values ? s.perf_reverb_send : s.part_reverb_send);
    send_bar(page, 17, performance_values ? s.perf_chorus_send : s.part_chorus_send);
    send_bar(page, 18, performance_values ? s.perf_variation_send : s.part_variation_send);
    set_picture_dot(page, 19, pan_row(performance_values ? s.perf_pan : s.part_pan));
}

}  // namespace smu2000
