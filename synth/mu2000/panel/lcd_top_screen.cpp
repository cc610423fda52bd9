// The top screen: voice fields, the bar view's part parameter, the level meters in three layouts, the performance
// top screen and the address views.
#include "synth/mu2000/panel/lcd_top_screen.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "synth/mu2000/native_fx/program_rom.hpp"
#include "synth/mu2000/panel/lcd_composer.hpp"

namespace smu2000 {
namespace {

// Draws the play screen. format_play_page hands over to format_perf_top_page when a performance is
// on and to format_play_address_view for the address view; otherwise it draws meters in the layout
// of top_view and text beside them. bar_view 0 shows the voice name with bank and program, and
// higher views show one parameter as label and value. The performance screen follows the same
// pattern with its own view numbers. Everything is read from the snapshot and the ROM and written
// to the page's character cells.
constexpr std::array<uint64_t, 7> bar_labels = {text_id(0x1D4962, 7), text_id(0x1D4969, 7), text_id(0x1D4970, 7),
                                                text_id(0x1D4AF7, 7), text_id(0x1D4AFE, 7), text_id(0x1D4B05, 7),
                                                text_id(0x1D4B0C, 7)};
// Like bar_labels and perf_labels, indexed by bar_view - 1, because view 0 shows names instead of
// a parameter.
constexpr std::array<uint64_t, 6> perf_part_labels = {text_id(0x1D47B4, 7), text_id(0x1D47BE, 7), text_id(0x1D47C8, 7),
                                                      text_id(0x1D47D2, 7), text_id(0x1D47DC, 7), text_id(0x1D47E6, 7)};
constexpr std::array<uint64_t, 6> perf_labels = {text_id(0x1D475A, 7), text_id(0x1D4764, 7), text_id(0x1D476E, 7),
                                                 text_id(0x1D4778, 7), text_id(0x1D4782, 7), text_id(0x1D478C, 7)};
// Indexed by bar_view itself, unlike the label tables above, so view 0 has an entry.
constexpr std::array<uint64_t, 3> perf_address_labels = {text_id(0x1D47F0, 4), text_id(0x1D481A, 7),
                                                         text_id(0x1D4828, 7)};
// MIDI control change number of each bar view, shown in the address view: 7 volume, 11 expression,
// 10 pan, 91, 93 and 94 the sends. Views 0 and 7 have no controller and hold 0.
constexpr std::array<int32_t, 8> view_control_numbers = {0, 7, 11, 10, 91, 93, 94, 0};
constexpr std::array<int32_t, 3> perf_view_control_numbers = {0, 7, 10};
// Third address byte of the reverb, chorus and variation sends, indexed by bar_view - 3.
constexpr std::array<int32_t, 3> perf_send_addresses = {0x27, 0x30, 0x41};

constexpr uint32_t pan_texts = 0x1D4977;
constexpr uint64_t bank_64_text = text_id(0x1DDBA7, 3);
constexpr uint64_t variation_off_text = text_id(0x1D0154, 3);
constexpr uint64_t variation_on_text = text_id(0x1D0158, 3);
constexpr uint64_t ad_other_view_text = text_id(0x1D071C, 15);
constexpr uint64_t address_label = text_id(0x1D05C8, 4);
constexpr uint64_t program_label = text_id(0x1D47F0, 4);
constexpr uint64_t perf_bank_label = text_id(0x1D4746, 4);
constexpr uint64_t perf_cursor_text_0 = text_id(0x1D48D4, 15);
constexpr uint64_t perf_cursor_text_1 = text_id(0x1D48E5, 11);
constexpr uint64_t preset_bank_text = text_id(0x1D01D0, 3);
constexpr uint64_t user_bank_text = text_id(0x1D01D4, 3);

// A/D presets: entries per category, and the blocks of 80-byte preset records by first preset index.
constexpr std::array<int32_t, 12> ad_category_sizes = {13, 13, 13, 5, 16, 9, 13, 9, 9, 12, 38, 40};
struct preset_block {
    int32_t first;
    uint32_t base;
};
// Sorted by falling first index, so the first block whose start is not above the index is the
// right one. The last entry starts at 0 and takes the rest.
constexpr std::array<preset_block, 8> ad_preset_blocks = {{{82, 0x1E0106},
                                                           {81, 0x1E00B6},
                                                           {80, 0x1E06F6},
                                                           {69, 0x1DFD46},
                                                           {60, 0x1DFA76},
                                                           {59, 0x1E0746},
                                                           {44, 0x1DF5C6},
                                                           {0, 0x1DE266}}};

// Maps a program to the position of its name in a table of 12-byte entries. Programs between the
// listed ones are not rounded down to a kit; they count as not found.
struct kit_name_row {
    uint8_t program;
    uint8_t index;
};
constexpr std::array<kit_name_row, 9> gs_kit_names = {
    {{8, 1}, {16, 2}, {24, 3}, {25, 4}, {32, 5}, {40, 6}, {48, 7}, {56, 8}, {127, 9}}};
constexpr std::array<kit_name_row, 9> bank_120_kit_names = {
    {{0, 8}, {8, 0}, {16, 1}, {24, 2}, {25, 3}, {32, 4}, {40, 5}, {48, 6}, {56, 7}}};
constexpr uint32_t gs_kit_name_texts = 0x29DDC8;
constexpr uint32_t bank_120_kit_name_texts = 0x29FCD8;
// One byte per program gives the kit's index, which then selects a 12-byte entry in
// kit_name_tables.
constexpr std::array<uint32_t, 2> kit_index_tables = {0x29BE58, 0x299FCC};  // bank 126, 127
constexpr std::array<uint32_t, 2> kit_name_tables = {0x29BDEC, 0x299DC0};
constexpr uint32_t usable_voice_first = 0x200EE0;
constexpr uint32_t usable_voice_end = 0x23CECF;

using line = lcd_line;

// Parts below first_ad_part use one bit each of mute_mask; the two A/D parts use bits 0 and 1 of
// ad_mute. The masks keep the shift counts in range.
bool part_mute_bit(const panel_snapshot& s, int32_t p) {
    return p < first_ad_part ? ((s.mute_mask >> (p & 63)) & 1) != 0
                             : ((s.ad_mute >> ((p - first_ad_part) & 1)) & 1) != 0;
}

// all_muted overrides everything, and a solo overrides the mute bits: during a solo, every part
// but solo_part shows as muted whatever its own bit says.
bool shows_as_muted(const panel_snapshot& s, int32_t p) {
    if (s.all_muted == 1) return true;
    if (s.solo_on) return p != s.solo_part;
    return part_mute_bit(s, p);
}

uint8_t state_symbol(const panel_snapshot& s, int32_t p) {
    return shows_as_muted(s, p) ? lcd_code::part_off : lcd_code::part_on;
}

bool is_ad_part(const panel_snapshot& s) {
    return s.selected_part >= first_ad_part;
}

// The meter rules: the selected part blinks while the bars show a parameter; on the top screen a solo shows only
// the solo part and a muted part shows nothing.
bool bar_hidden(const panel_snapshot& s, int32_t p) {
    // meters_shown 0 means that the bars hold the viewed parameter instead of levels.
    if (s.meters_shown == 0 && p == s.selected_part && s.blink_on) return true;
    if (s.mode != 0) return false;
    if (s.solo_on) return p != s.solo_part;
    return part_mute_bit(s, p);
}

// In this view the bars hold note shifts centred on 64, so the height functions subtract 40 to
// spread the useful range over the bar.
bool note_shift_scale(const panel_snapshot& s) {
    return s.mode == 0 && s.bar_view == 7 && s.meters_shown == 0;
}

// Height of a bar in one cell. A hidden part gives 0, while a visible part with value 0 still gets
// one row, so the two can be told apart. With divisor 16, 100 gives 6 + 1 = 7 and 127 gives 8;
// with 19, 127 gives 7. A note shift of 64 gives 24 / 6 + 1 = 5.
int32_t height8(const panel_snapshot& s, int32_t p, int32_t divisor) {
    if (bar_hidden(s, p)) return 0;
    const int32_t v = s.bars[size_t(p)];
    if (note_shift_scale(s)) return std::min((std::max(v, 40) - 40) / (divisor == 16 ? 6 : 7) + 1, 8);
    return std::min(v / divisor + 1, 8);
}

// The same for a bar two cells high: 127 gives 15 + 1 = 16, and a note shift of 64 gives 24 / 3 +
// 1 = 9. A note shift of 88 gives 17, which the clamp in draw_tall_meter_cell brings back to 16.
int32_t height16(const panel_snapshot& s, int32_t p) {
    if (bar_hidden(s, p)) return 0;
    const int32_t v = s.bars[size_t(p)];
    return note_shift_scale(s) ? (std::max(v, 40) - 40) / 3 + 1 : v / 8 + 1;
}

// Two empty bars become a space, so two_bar_glyph is called with at least one bar above 0.
uint8_t meter_glyph(int32_t left, int32_t right) {
    return left == 0 && right == 0 ? lcd_code::space : two_bar_glyph(left, right);
}

std::string_view label(const rom_view& view, std::span<const uint64_t> table, int32_t index) {
    // An index outside the table gives an empty label; bar_view 0 arrives here as -1.
    return index >= 0 && size_t(index) < table.size() ? view.fetch_text(table[size_t(index)]) : std::string_view{};
}

// Position code for the lower cell of the pan view, from 6 for the smallest values down to 1 for
// 64 and above. pan_height covers the other side in the upper cell: 30 gives position 4 and height
// 0, 100 gives position 1 and height 3.
int32_t pan_position(int32_t v) {
    if (v < 16) return 6;
    if (v < 28) return 5;
    if (v < 40) return 4;
    if (v < 52) return 3;
    return v < 64 ? 2 : 1;
}

int32_t pan_height(int32_t v) {
    if (v <= 64) return 0;
    if (v <= 76) return 1;
    if (v <= 88) return 2;
    if (v <= 100) return 3;
    return v <= 113 ? 4 : 5;
}

// Raw bytes of a voice name, up to the first 0 byte.
std::string_view raw_name(const std::vector<uint8_t>& rom, uint32_t at, size_t length) {
    // A name that would run past the end of the ROM comes back empty. The result points into the
    // ROM vector and holds only as long as that does.
    if (size_t(at) + length > rom.size()) return {};
    const std::string_view bytes(reinterpret_cast<const char*>(rom.data() + at), length);
    return bytes.substr(0, bytes.find('\0'));
}

// The name of a voice of the XG or GS voice map (a kit for banks 126 and 127), from its record in the program ROM.
std::string_view voice_record_name(const rom_view& view, int32_t map, bool map_variant, int32_t msb, int32_t lsb,
                                   int32_t program, int32_t m) {
    // m picks the kind of name, while msb, lsb and program address the record. They are separate
    // because format_voice_name passes 0 as m in GS mode but still looks up the real bank.
    if (!view.rom_variant()) return {};
    const std::vector<uint8_t>& bytes = *view.program_rom();
    if (m == 126 || m == 127) {
        const size_t bank = size_t(m - 126);
        // Kit names take two steps: the program's byte gives an index, and index 3 then reads 8
        // characters at offset 36 of the name table.
        const int32_t index = native_fx::program_rom(bytes).u8(kit_index_tables[bank] + (program & 127));
        return raw_name(bytes, kit_name_tables[bank] + 12 * uint32_t(index), 8);
    }
    if (m > 125) return {};
    const uint32_t record = view.voice_address(map, map_variant, msb, lsb, program);
    // An address outside the voice area leaves the name blank.
    if (record < usable_voice_first || record + 16 >= usable_voice_end) return {};
    return raw_name(bytes, record + 2, 8);
}

std::string_view ad_preset_name(const panel_snapshot& s, const rom_view& view) {
    int32_t index = s.ad_preset;
    // Turns category and preset into one running index by adding the sizes of the earlier
    // categories: category 2, preset 4 is 13 + 13 + 4 = 30. The limit keeps a large bank_lsb
    // inside the table.
    for (int32_t c = 0; c < std::min<int32_t>(s.bank_lsb, int32_t(ad_category_sizes.size())); ++c) {
        index += ad_category_sizes[size_t(c)];
    }
    for (const preset_block& block : ad_preset_blocks) {
        // Index 62 matches the block starting at 60 and reads the name 2 * 80 = 160 bytes after
        // its base.
        if (index >= block.first)
            return view.fetch_trimmed_text(text_id(block.base + 80 * uint32_t(index - block.first), 8));
    }
    return {};
}

// The caller chooses what a missing program returns: 0 falls back to the first GS kit name, while
// -1 leaves a bank 120 name blank.
int32_t kit_name_index(std::span<const kit_name_row> rows, int32_t program, int32_t none) {
    for (const kit_name_row& row : rows) {
        if (row.program == program) return row.index;
    }
    return none;
}

void write_perf_number(const panel_snapshot& s, lcd_page& page, int32_t start) {
    line number;
    // Numbers are stored from 0 and shown from 1, so 0 reads 001.
    std::snprintf(number.text, sizeof number.text, "%03d", s.perf_number + 1);
    put_cells(page, start, number, 3);
}

// Text of the performance's own value. These views have no expression, so 2 is pan here where
// format_bar_value has it at 3; keep the numbers in step with performance_view_value and
// perf_labels.
void format_performance_value(const panel_snapshot& s, const rom_view& view, char* text, size_t size) {
    switch (s.bar_view) {
        case 1:
            std::snprintf(text, size, "%03d", s.perf_volume);
            break;
        case 2: {
            const std::string_view pan = pan_text(view, s.perf_pan);
            std::snprintf(text, size, "%.*s", int(pan.size()), pan.data());
            break;
        }
        case 3:
            std::snprintf(text, size, "%03d", s.perf_reverb_send);
            break;
        case 4:
            std::snprintf(text, size, "%03d", s.perf_chorus_send);
            break;
        case 5:
            std::snprintf(text, size, "%03d", s.perf_variation_send);
            break;
        case 6:
            // The sign counts towards the width of 3: 64 prints +00 and 60 prints -04.
            std::snprintf(text, size, "%+03d", s.perf_note_shift - 64);
            break;
        default:
            std::snprintf(text, size, "%03d", s.perf_note_shift);
            break;
    }
}

int32_t performance_view_value(const panel_snapshot& s) {
    switch (s.bar_view) {
        case 1:
            return s.perf_volume;
        case 2:
            return s.perf_pan;
        case 3:
            return s.perf_reverb_send;
        case 4:
            return s.perf_chorus_send;
        case 5:
            return s.perf_variation_send;
        default:
            return s.perf_note_shift;
    }
}

void format_perf_part_grid(const panel_snapshot& s, const rom_view& view, lcd_page& page) {
    for (int32_t i = 0; i < 4; ++i) {
        // Lays the four parts out two by two, nine columns apart: part 3 starts at row1 + 9.
        const int32_t cell = (i / 2) * row1 + 9 * (i % 2);
        const uint8_t muted = shows_as_muted(s, i) ? 1 : 0;
        const bool highlighted = i == s.selected_part && s.perf_part_view == 1 && s.blink_on == 0;
        // Codes 16 and 17 mark the selected part in one blink phase, 21 and 22 the others; the
        // higher of each pair means muted.
        put_cell(page, cell, uint8_t((highlighted ? 16 : 21) + muted));
        const int32_t msb = s.perf_part_voice[size_t(3 * i)];
        const int32_t lsb = s.perf_part_voice[size_t(3 * i + 1)];
        const int32_t program = s.perf_part_voice[size_t(3 * i + 2)];
        // Bank MSB 16 with LSB 0 or 1 gets its state symbol but no name.
        if (msb == 16 && lsb < 2) continue;
        put_cells(page, cell + 1, voice_record_name(view, 1, s.voice_map_switch != 0, msb, lsb, program, msb), 7);
    }
}

void draw_perf_bars(const panel_snapshot& s, lcd_page& page) {
    // Levels or part values come from bars. In a parameter view of the whole performance, all four
    // visible bars show that one shared value instead.
    const bool live = s.bar_view == 0 || s.perf_part_view == 1;
    std::array<int32_t, 4> heights{};
    for (int32_t i = 0; i < 4; ++i) {
        const bool hidden = s.all_muted || (s.solo_on && i != s.solo_part) || part_mute_bit(s, i) ||
                            (i == s.selected_part && s.blink_on && s.perf_part_view == 1 && s.bar_view != 0);
        const int32_t value = live ? s.bars[size_t(i)] : performance_view_value(s);
        // 111 gives 6 + 1 = 7 rows, and everything from 112 up gives 8. Height 0 is kept for
        // hidden parts.
        heights[size_t(i)] = hidden ? 0 : (value < 112 ? value / 16 : 7) + 1;
    }
    put_cell(page, row1 + 1, meter_glyph(heights[0], heights[1]));
    put_cell(page, row1 + 2, meter_glyph(heights[2], heights[3]));
}

void format_perf_part_line(const panel_snapshot& s, const rom_view& view, lcd_page& page) {
    if (s.bar_view == 0) {
        format_voice_name(s, view, page, 9);
        format_part_numbers(s, view, page, row1 + 9);
        return;
    }
    put_cell(page, 9, state_symbol(s, s.selected_part));
    put_cells(page, 10, label(view, perf_part_labels, s.bar_view - 1), 7);
    put_cell(page, row1 + 9, '=');
    line value;
    // perf_part_value holds whichever parameter bar_view selects, so the view also decides its
    // format: signed from 64 for note shift, a ROM text for pan, else three digits.
    if (s.bar_view == 6) {
        std::snprintf(value.text, sizeof value.text, "%+03d", s.perf_part_value - 64);
    } else if (s.bar_view == 2) {
        const std::string_view pan = pan_text(view, s.perf_part_value);
        std::snprintf(value.text, sizeof value.text, "%.*s", int(pan.size()), pan.data());
    } else {
        std::snprintf(value.text, sizeof value.text, "%03d", s.perf_part_value);
    }
    put_cells(page, row1 + 10, value, 6);
}

std::string_view perf_bank_text(const panel_snapshot& s, const rom_view& view) {
    return view.fetch_text(s.perf_bank == 1 ? user_bank_text : preset_bank_text);
}

void format_perf_summary(const panel_snapshot& s, const rom_view& view, lcd_page& page) {
    const uint8_t all = s.all_muted & 1;
    if (s.bar_view == 0) {
        put_cell(page, 4, ':');
        for (int32_t i = 0; i < 12; ++i) put_cell(page, 5 + i, s.perf_name[size_t(i)]);
        // The field under the cursor gets the part_off symbol, and all_muted gives it to both
        // fields.
        put_cell(page, row1 + 9, s.top_cursor == 0 || all ? lcd_code::part_off : lcd_code::part_on);
        put_cells(page, row1 + 10, perf_bank_text(s, view), 3);
        put_cell(page, row1 + 13, s.top_cursor == 1 || all ? lcd_code::part_off : lcd_code::part_on);
        write_perf_number(s, page, row1 + 14);
        return;
    }
    // Adding the mute bit to part_on gives the neighbouring code for the muted state.
    put_cell(page, 9, uint8_t(lcd_code::part_on + all));
    put_cells(page, 10, label(view, perf_labels, s.bar_view - 1), 7);
    put_cell(page, row1 + 9, '=');
    line value;
    format_performance_value(s, view, value.text, sizeof value.text);
    put_cells(page, row1 + 10, value, 6);
}

}  // namespace

void format_play_page(const panel_snapshot& s, const rom_view& view, lcd_page& page) {
    // The performance screen is tested first because it has its own address view.
    if (s.performance_on == 1) {
        format_perf_top_page(s, view, page);
        return;
    }
    if (s.address_view == 1) {
        format_play_address_view(s, view, page);
        return;
    }
    // In layout 1 the meters take row 1 and the text moves to row 0. In the tall layout the meters
    // fill columns 0 to 8 of both rows and the text stands to their right.
    const int32_t name_row = s.top_view == 1 ? 0 : 9;
    if (s.top_view == 1) {
        draw_meter_row(s, page, row1, 16);
    } else if (s.top_view == 2) {
        // The meters of all 64 parts fill both rows, so there is no room for text and the page
        // ends here.
        draw_meters_64(s, page);
        return;
    } else {
        draw_tall_meters(s, page);
    }
    if (s.bar_view == 0) {
        if (s.top_view == 1) {
            format_part_numbers(s, view, page, 0);
            format_voice_name(s, view, page, 9);
        } else {
            format_voice_name(s, view, page, 9);
            format_part_numbers(s, view, page, row1 + 9);
        }
        return;
    }
    put_cell(page, name_row, state_symbol(s, s.selected_part));
    put_cells(page, name_row + 1, label(view, bar_labels, s.bar_view - 1), 7);
    const int32_t value_cell = s.top_view == 1 ? 9 : row1 + 9;
    put_cell(page, value_cell, '=');
    char value[8];
    format_bar_value(s, view, value, sizeof value);
    put_cells(page, value_cell + 1, value, 6);
}

void draw_meter_row(const panel_snapshot& s, lcd_page& page, int32_t start, int32_t divisor) {
    // The first cell holds the two A/D parts, 64 and 65.
    put_cell(page, start, meter_glyph(height8(s, 64, divisor), height8(s, 65, divisor)));
    // Sixteen cells of two bars show 32 parts, the half that holds the selected part: part 40
    // gives 40 & 0x20 = 32, so parts 32 to 63. Divisor 19 marks the 64-part layout, whose lower
    // row starts at part 0.
    const int32_t first = divisor == 19 || is_ad_part(s) ? 0 : s.selected_part & 0x20;
    for (int32_t j = 0; j < 16; ++j) {
        const int32_t left = first + 2 * j;
        put_cell(page, start + 1 + j, meter_glyph(height8(s, left, divisor), height8(s, left + 1, divisor)));
    }
}

void draw_meters_64(const panel_snapshot& s, lcd_page& page) {
    draw_meter_row(s, page, row1, 19);
    // The lower row already holds parts 0 to 31 and the A/D pair, so this adds parts 32 to 63
    // above them from column 1.
    for (int32_t j = 0; j < 16; ++j)
        put_cell(page, 1 + j, meter_glyph(height8(s, 32 + 2 * j, 19), height8(s, 33 + 2 * j, 19)));
}

void draw_tall_meters(const panel_snapshot& s, lcd_page& page) {
    draw_tall_meter_cell(s, page, 0, 64, 65);
    // Eight cells show the group of 16 parts around the selected one: part 37 gives 32, so parts
    // 32 to 47. An A/D part shows the first group.
    const int32_t group = is_ad_part(s) ? 0 : s.selected_part & 0x30;
    for (int32_t j = 0; j < 8; ++j) draw_tall_meter_cell(s, page, 1 + j, group + 2 * j, group + 2 * j + 1);
}

void draw_tall_meter_cell(const panel_snapshot& s, lcd_page& page, int32_t column, int32_t left, int32_t right) {
    // In the part pan view a bar shows direction instead of level: the lower cell holds the
    // position for values below 64, the upper cell the height for those above.
    if (s.mode == 0 && s.bar_view == 3) {
        const auto position = [&s](int32_t p) {
            const bool blinking = p == s.selected_part && s.blink_on;
            const bool silenced = s.solo_on ? p != s.solo_part : part_mute_bit(s, p);
            // 0 is used for a part that is blinking or silenced, as pan_position itself returns 1
            // to 6.
            return blinking || silenced ? 0 : pan_position(s.bars[size_t(p)]);
        };
        const int32_t l = position(left), r = position(right);
        // One code per pair of positions 0 to 6. Left 4 and right 1 give 207 + 28 + 1 = 236; the
        // largest pair gives 255, which still fits the byte.
        put_cell(page, row1 + column, l == 0 && r == 0 ? lcd_code::space : uint8_t(207 + 7 * l + r));
        put_cell(page, column, meter_glyph(pan_height(s.bars[size_t(left)]), pan_height(s.bars[size_t(right)])));
        return;
    }
    const int32_t hl = height16(s, left), hr = height16(s, right);
    // The lower cell fills before the upper one: height 11 is 8 rows below and 3 above.
    put_cell(page, row1 + column, meter_glyph(std::min(hl, 8), std::min(hr, 8)));
    put_cell(page, column, meter_glyph(std::clamp(hl - 8, 0, 8), std::clamp(hr - 8, 0, 8)));
}

// Writes eight cells from start: a symbol, three bank digits, a symbol and three program digits.
// The symbols show the mute state and the cursor together.
void format_part_numbers(const panel_snapshot& s, const rom_view& view, lcd_page& page, int32_t start) {
    const bool ad = is_ad_part(s);
    const bool muted = shows_as_muted(s, s.selected_part);
    // An A/D part has two fields, so cursor 2 counts as the program field.
    const int32_t cursor = ad && s.top_cursor == 2 ? 1 : s.top_cursor;
    put_cell(page, start, cursor == 0 || muted ? lcd_code::part_off : lcd_code::part_on);
    line bank;
    if (ad) {
        std::snprintf(bank.text, sizeof bank.text, "%03d", s.bank_lsb);
    } else if (s.bank_msb == 64) {
        const std::string_view text = view.fetch_text(bank_64_text);
        // A size of 4 leaves room for three characters and the null, matching the three cells
        // written below.
        std::snprintf(bank.text, 4, "%.*s", int(text.size()), text.data());
    } else if (s.part_mode != 0 && s.gs_mode == 1) {
        std::snprintf(bank.text, sizeof bank.text, "000");
    } else {
        std::snprintf(bank.text, sizeof bank.text, "%03d",
                      s.gs_mode == 1 || s.bank_msb >= 126 ? s.bank_msb : s.bank_lsb);
    }
    put_cells(page, start + 1, bank, 3);
    uint8_t voice = lcd_code::part_on;
    // The order matters: a muted fallback voice keeps its own symbol even under the cursor, while
    // an unmuted one gives way to the cursor's part_off.
    if (muted && s.voice_fallback) {
        voice = 22;
    } else if (cursor == 1) {
        voice = lcd_code::part_off;
    } else if (s.voice_fallback == 0) {
        voice = uint8_t(lcd_code::part_on + (muted ? 1 : 0));
    } else {
        voice = 21;
    }
    put_cell(page, start + 4, voice);
    line program;
    std::snprintf(program.text, sizeof program.text, "%03d", s.program + 1);
    put_cells(page, start + 5, program, 3);
}

void format_voice_name(const panel_snapshot& s, const rom_view& view, lcd_page& page, int32_t start) {
    std::string_view name;
    const bool drum = s.part_mode != 0;
    if (is_ad_part(s)) {
        name = ad_preset_name(s, view);
    } else if (drum && s.gs_mode == 1) {
        const int32_t k = kit_name_index(gs_kit_names, s.program, 0);
        // Program 25 has index 4 and reads its name at gs_kit_name_texts + 48. An unlisted program
        // uses index 0.
        name = view.fetch_trimmed_text(text_id(gs_kit_name_texts + 12 * uint32_t(k), 8));
    } else if (drum && s.bank_msb == 120) {
        const int32_t k = kit_name_index(bank_120_kit_names, s.program, -1);
        if (k >= 0) name = view.fetch_text(text_id(bank_120_kit_name_texts + 12 * uint32_t(k), 8));
    } else {
        // In GS mode m is 0, so banks 126 and 127 are looked up as voice records instead of kits.
        const int32_t m = s.gs_mode == 0 ? s.bank_msb : 0;
        name = voice_record_name(view, 1 - s.gs_mode, s.voice_map_switch != 0, s.bank_msb, s.bank_lsb, s.program, m);
    }
    put_cells(page, start, name, 8);
}

void format_bar_value(const panel_snapshot& s, const rom_view& view, char* text, size_t size) {
    switch (s.bar_view) {
        case 1:
            std::snprintf(text, size, "%03d", s.part_volume);
            break;
        case 2:
            std::snprintf(text, size, "%03d", s.part_expression);
            break;
        case 3: {
            const std::string_view pan = pan_text(view, s.part_pan);
            std::snprintf(text, size, "%.*s", int(pan.size()), pan.data());
            break;
        }
        case 4:
            std::snprintf(text, size, "%03d", s.part_reverb_send);
            break;
        case 5:
            std::snprintf(text, size, "%03d", s.part_chorus_send);
            break;
        case 6:
            // With variation_system at 1 the send is an amount and prints as a number; otherwise
            // it acts as a switch, where 0 is off and any other value is on.
            if (s.variation_system == 1) {
                std::snprintf(text, size, "%03d", s.part_variation_send);
            } else {
                const std::string_view on_off =
                    view.fetch_trimmed_text(s.part_variation_send == 0 ? variation_off_text : variation_on_text);
                std::snprintf(text, size, "%.*s", int(on_off.size()), on_off.data());
            }
            break;
        default:
            std::snprintf(text, size, "%+03d", s.part_note_shift - 64);
            break;
    }
}

std::string_view pan_text(const rom_view& view, int32_t value) {
    // Three characters per value: pan 64 is fetched at pan_texts + 192.
    return view.fetch_trimmed_text(text_id(pan_texts + 3 * uint32_t(value & 0xFF), 3));
}

// Shows a parameter change message over two rows: a, b and c are the address, d and e the data. A
// negative e leaves out the second data byte. 9, 2, 0x24, 1, 0 gives an address of 090224 and data
// of 0100.
void format_sysex_rows(lcd_page& page, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e) {
    line top, bottom;
    std::snprintf(top.text, sizeof top.text, "=F0 431059 %02X%02X%02X", a & 0xFF, b & 0xFF, c & 0xFF);
    if (e < 0) {
        std::snprintf(bottom.text, sizeof bottom.text, " %02X F7", d & 0xFF);
    } else {
        std::snprintf(bottom.text, sizeof bottom.text, " %02X%02X F7", d & 0xFF, e & 0xFF);
    }
    copy_text(page, 0, top);
    copy_text(page, row1, bottom);
}

void format_play_address_view(const panel_snapshot& s, const rom_view& view, lcd_page& page) {
    line top, bottom;
    if (is_ad_part(s)) {
        if (s.bar_view != 0) {
            copy_text(page, 0, view.fetch_text(ad_other_view_text));
            return;
        }
        // For an A/D part the message addresses the program under cursor 0 and the bank otherwise,
        // with the matching value on the next row. Parts count from 64, so part 65 prints as 01.
        std::snprintf(top.text, sizeof top.text, "=F0 43104C 10%02X%02X", (s.selected_part - 64) & 0xFF,
                      s.top_cursor == 0 ? 3 : 2);
        std::snprintf(bottom.text, sizeof bottom.text, " %02X F7", s.top_cursor == 0 ? s.program : s.bank_lsb);
        copy_text(page, 0, top);
        copy_text(page, row1, bottom);
        return;
    }
    const uint8_t symbol = state_symbol(s, s.selected_part);
    // With the cursor off the program field the view shows bank select, controllers 0 and 32 in
    // MIDI. GS mode shows the MSB alone.
    if (s.bar_view == 0 && s.top_cursor != 0) {
        if (s.gs_mode == 1) {
            std::snprintf(top.text, sizeof top.text, "MIDI    %cBank=%03d", symbol, s.bank_msb);
            std::snprintf(bottom.text, sizeof bottom.text, "=000 %03d%cPGM#=%03d", s.bank_msb, symbol, s.program + 1);
        } else {
            std::snprintf(top.text, sizeof top.text, "MSB=000 %03d %cPGM#", s.bank_msb, symbol);
            std::snprintf(bottom.text, sizeof bottom.text, "LSB=032 %03d  =%03d", s.bank_lsb, s.program + 1);
        }
        copy_text(page, 0, top);
        copy_text(page, row1, bottom);
        return;
    }
    put_cells(page, 1, view.fetch_text(address_label), 4);
    put_cell(page, 9, symbol);
    if (s.bar_view == 0) {
        put_cells(page, 10, view.fetch_text(program_label), 7);
        // The left number is the program as MIDI carries it, from 0; the right one is the number
        // shown on the panel, from 1.
        std::snprintf(bottom.text, sizeof bottom.text, " =%03d       =%03d", s.program, s.program + 1);
        copy_text(page, row1, bottom);
        return;
    }
    put_cells(page, 10, label(view, bar_labels, s.bar_view - 1), 7);
    // The order follows bar views 1 to 6. View 0 has returned above, so the index below starts at
    // 0, and views past 6 use the note shift.
    const std::array<int32_t, 6> raw = {s.part_volume,      s.part_expression,  s.part_pan,
                                        s.part_reverb_send, s.part_chorus_send, s.part_variation_send};
    const int32_t value = s.bar_view <= 6 ? raw[size_t(s.bar_view - 1)] : s.part_note_shift;
    char text[8];
    format_bar_value(s, view, text, sizeof text);
    std::snprintf(bottom.text, sizeof bottom.text, " =%03d %03d   =%s",
                  view_control_numbers[std::min<size_t>(s.bar_view, 7)], value, text);
    copy_text(page, row1, bottom);
}

void format_perf_top_page(const panel_snapshot& s, const rom_view& view, lcd_page& page) {
    // The address view is tested before the part grid, so it wins when both are set.
    if (s.address_view == 1) {
        format_perf_address_view(s, view, page);
        return;
    }
    if (s.perf_top_view == 1) {
        format_perf_part_grid(s, view, page);
        return;
    }
    put_cell(page, 0, s.perf_bank == 1 ? lcd_code::bank_user : lcd_code::bank_preset);
    write_perf_number(s, page, 1);
    draw_perf_bars(s, page);
    if (s.perf_part_view == 1) {
        format_perf_part_line(s, view, page);
    } else {
        format_perf_summary(s, view, page);
    }
}

void format_perf_address_view(const panel_snapshot& s, const rom_view& view, lcd_page& page) {
    line top, bottom;
    if (s.perf_part_view == 1) {
        if (s.bar_view != 0) {
            // Part messages start with address byte 9 and the part number. The view then picks the
            // third byte from a table, with the index held at 6.
            format_sysex_rows(page, 9, s.selected_part,
                              int32_t(performance_view_bytes[std::min<size_t>(s.bar_view, 6)]), s.perf_part_value);
        } else if (s.top_cursor == 1) {
            // The bank is one message with two data bytes, MSB then LSB.
            format_sysex_rows(page, 9, s.selected_part, 0x24, s.bank_msb, s.bank_lsb);
        } else if (s.top_cursor == 2) {
            copy_text(page, 0, view.fetch_text(perf_cursor_text_0));
            copy_text(page, row1, view.fetch_text(perf_cursor_text_1));
        } else {
            format_sysex_rows(page, 9, s.selected_part, 0, s.program);
        }
        return;
    }
    // The note shift and sends have no control number in perf_view_control_numbers, so views 3 to
    // 6 show a system exclusive message instead.
    if (s.bar_view == 6) {
        copy_text(page, 0, "=F0 431049 000007");
        std::snprintf(bottom.text, sizeof bottom.text, " %02X F7", s.perf_note_shift);
        copy_text(page, row1, bottom);
        return;
    }
    if (s.bar_view >= 3 && s.bar_view <= 5) {
        const std::array<int32_t, 3> sends = {s.perf_reverb_send, s.perf_chorus_send, s.perf_variation_send};
        format_sysex_rows(page, 11, 0, perf_send_addresses[size_t(s.bar_view - 3)], sends[size_t(s.bar_view - 3)]);
        return;
    }
    // Leaves views 0 to 2 for the rest of the function, which keeps the index into
    // perf_view_control_numbers in range.
    if (s.bar_view > 2) return;
    put_cells(page, 1, view.fetch_text(address_label), 4);
    put_cell(page, 9, uint8_t(lcd_code::part_on + (s.all_muted & 1)));
    if (s.bar_view == 0 && s.top_cursor == 1) {
        put_cells(page, 10, view.fetch_text(perf_bank_label), 7);
        const std::string_view bank = perf_bank_text(s, view);
        // The bank number is shown from 1, next to its name.
        std::snprintf(bottom.text, sizeof bottom.text, " =000 %03d   =%.*s", s.perf_bank + 1, int(bank.size()),
                      bank.data());
        copy_text(page, row1, bottom);
        return;
    }
    put_cells(page, 10, label(view, perf_address_labels, s.bar_view), 7);
    char text[8];
    int32_t value = s.perf_note_shift;
    if (s.bar_view == 1) {
        value = s.perf_volume;
        std::snprintf(text, sizeof text, "%03d", value);
    } else if (s.bar_view == 2) {
        value = s.perf_pan;
        const std::string_view pan = pan_text(view, value);
        std::snprintf(text, sizeof text, "%.*s", int(pan.size()), pan.data());
    } else {
        std::snprintf(text, sizeof text, "%03d", value);
    }
    std::snprintf(bottom.text, sizeof bottom.text, " =%03d %03d   =%s", perf_view_control_numbers[s.bar_view], value,
                  text);
    copy_text(page, row1, bottom);
}

}  // namespace smu2000
