// The constant tables of the panel's pages: menu layouts, the parameter tables of the edit pages with the utility
// settings, and the common parameters of the effect pages. The texts they name lie in the user's program ROM.
#include "synth/mu2000/panel/panel_tables.hpp"

namespace smu2000 {
namespace {

// Holds the rows that the panel's pages are built from and hands them out as spans. page_table
// turns an edit page number into its table, the commons functions do the same for the effect
// pages, and menu_records and utility_items can be read directly. The navigation code takes its
// cursor limits from these row counts, so adding, removing or moving a row changes what a cursor
// position means. The data is constant and lives as long as the program, so a span stays valid.
constexpr std::array<page_param, 3> part_table_a = {{
    {text_id(0x1D2C11, 12), 0x08, 0x18, 0, 0, 0, 127},
    {text_id(0x1D2C41, 12), 0x08, 0x19, 0, 0, 0, 127},
    {text_id(0x1D2C71, 12), 0x0A, 0x20, 0, 0, 0, 127},
}};

// The texts of this table carry on from the one before and lead into the next: 14 texts in a row,
// each 0x30 after the last, as in 0x1D2C71 + 0x30 = 0x1D2CA1.
constexpr std::array<page_param, 7> part_table_b = {{
    {text_id(0x1D2CA1, 12), 0x08, 0x1A, 0, 0, 0, 127},
    {text_id(0x1D2CD1, 12), 0x08, 0x1B, 0, 0, 0, 127},
    {text_id(0x1D2D01, 12), 0x08, 0x1C, 0, 0, 0, 127},
    {text_id(0x1D2D31, 12), 0x08, 0x69, 0, 0, 0, 127},
    {text_id(0x1D2D61, 12), 0x08, 0x6A, 0, 0, 0, 127},
    {text_id(0x1D2D91, 12), 0x08, 0x6B, 0, 0, 0, 127},
    {text_id(0x1D2DC1, 12), 0x08, 0x6C, 0, 0, 0, 127},
}};

// Two rows have narrower ranges than 0 to 127, 4 to 40 and 28 to 58. The drum table repeats both
// ranges for its own rows 0x24 and 0x25.
constexpr std::array<page_param, 4> part_table_c = {{
    {text_id(0x1D2DF1, 12), 0x08, 0x76, 10, 0, 4, 40},
    {text_id(0x1D2E21, 12), 0x08, 0x72, 0, 0, 0, 127},
    {text_id(0x1D2E51, 12), 0x08, 0x77, 11, 0, 28, 58},
    {text_id(0x1D2E81, 12), 0x08, 0x73, 0, 0, 0, 127},
}};

constexpr std::array<page_param, 3> part_table_d = {{
    {text_id(0x1D3115, 12), 0x08, 0x15, 0, 0, 0, 127},
    {text_id(0x1D3145, 12), 0x08, 0x16, 0, 0, 0, 127},
    {text_id(0x1D3175, 12), 0x08, 0x17, 0, 0, 0, 127},
}};

// Page 4 outside performance mode. The first row is the only one in these tables with a negative
// lower bound, -1, so its value has to be handled as signed. The text at 0x1D3325 is skipped here
// and used by the performance table.
constexpr std::array<page_param, 17> part_table_e = {{
    {text_id(0x1D31A5, 12), 0x08, 0x04, 4, 0, -1, 63},
    {text_id(0x1D31D5, 12), 0x08, 0x09, 5, 0, 0, 255},
    {text_id(0x1D3205, 12), 0x08, 0x07, 6, 0, 0, 5},
    {text_id(0x1D3235, 12), 0x08, 0x05, 7, 0, 0, 1},
    {text_id(0x1D3265, 12), 0x08, 0x67, 8, 0, 0, 1},
    {text_id(0x1D3295, 12), 0x08, 0x68, 1, 0, 0, 127},
    {text_id(0x1D32C5, 12), 0x08, 0x0F, 9, 0, 0, 127},
    {text_id(0x1D32F5, 12), 0x08, 0x10, 9, 0, 0, 127},
    {text_id(0x1D3355, 12), 0x08, 0x0C, 1, 0, 0, 127},
    {text_id(0x1D3385, 12), 0x08, 0x0D, 1, 0, 0, 127},
    {text_id(0x1D33B5, 12), 0x08, 0x6D, 1, 0, 1, 127},
    {text_id(0x1D33E5, 12), 0x08, 0x6E, 1, 0, 1, 127},
    {text_id(0x1D3415, 12), 0x08, 0x23, 13, 0, 40, 88},
    {text_id(0x1D3445, 12), 0x08, 0x20, 1, 0, 0, 127},
    {text_id(0x1D3475, 12), 0x08, 0x59, 2, 0, 0, 95},
    {text_id(0x1D34A5, 12), 0x08, 0x5B, 0, 0, 0, 127},
    {text_id(0x1D34D5, 12), 0x08, 0x5C, 0, 0, 0, 127},
}};

// Page 4 in performance mode. Eight of the nine rows also occur in the longer table with the same
// text and range, but at other positions: the first row here is the second one there. A cursor
// can't be carried from one table to the other.
constexpr std::array<page_param, 9> part_table_f = {{
    {text_id(0x1D31D5, 12), 0x08, 0x09, 5, 0, 0, 255},
    {text_id(0x1D3235, 12), 0x08, 0x05, 7, 0, 0, 1},
    {text_id(0x1D32C5, 12), 0x08, 0x0F, 9, 0, 0, 127},
    {text_id(0x1D32F5, 12), 0x08, 0x10, 9, 0, 0, 127},
    {text_id(0x1D3325, 12), 0x08, 0x11, 1, 0, 0, 127},
    {text_id(0x1D3355, 12), 0x08, 0x0C, 1, 0, 0, 127},
    {text_id(0x1D3385, 12), 0x08, 0x0D, 1, 0, 0, 127},
    {text_id(0x1D33B5, 12), 0x08, 0x6D, 1, 0, 1, 127},
    {text_id(0x1D33E5, 12), 0x08, 0x6E, 1, 0, 1, 127},
}};

// Page 5, opened for parts whose part mode is not 0. The texts are 0x16 apart, so the last of the
// 20 rows is at 0x1D2EB1 + 19 * 0x16 = 0x1D3053.
constexpr std::array<page_param, 20> drum_table = {{
    {text_id(0x1D2EB1, 12), 0x30, 0x00, 0, 0, 0, 127},  {text_id(0x1D2EC7, 12), 0x30, 0x01, 0, 0, 0, 127},
    {text_id(0x1D2EDD, 12), 0x30, 0x60, 0, 0, 0, 127},  {text_id(0x1D2EF3, 12), 0x30, 0x02, 1, 0, 0, 127},
    {text_id(0x1D2F09, 12), 0x30, 0x04, 12, 0, 0, 127}, {text_id(0x1D2F1F, 12), 0x30, 0x05, 1, 0, 0, 127},
    {text_id(0x1D2F35, 12), 0x30, 0x06, 1, 0, 0, 127},  {text_id(0x1D2F4B, 12), 0x30, 0x07, 8, 0, 0, 1},
    {text_id(0x1D2F61, 12), 0x30, 0x0B, 0, 0, 0, 127},  {text_id(0x1D2F77, 12), 0x30, 0x0C, 0, 0, 0, 127},
    {text_id(0x1D2F8D, 12), 0x30, 0x61, 0, 0, 0, 127},  {text_id(0x1D2FA3, 12), 0x30, 0x50, 0, 0, 0, 127},
    {text_id(0x1D2FB9, 12), 0x30, 0x24, 10, 0, 4, 40},  {text_id(0x1D2FCF, 12), 0x30, 0x20, 0, 0, 0, 127},
    {text_id(0x1D2FE5, 12), 0x30, 0x25, 11, 0, 28, 58}, {text_id(0x1D2FFB, 12), 0x30, 0x21, 0, 0, 0, 127},
    {text_id(0x1D3011, 12), 0x30, 0x0D, 0, 0, 0, 127},  {text_id(0x1D3027, 12), 0x30, 0x0E, 0, 0, 0, 127},
    {text_id(0x1D303D, 12), 0x30, 0x0F, 0, 0, 0, 127},  {text_id(0x1D3053, 12), 0x30, 0x03, 3, 0, 0, 127},
}};

// Shown as edit page 7, whose ENTER key opens a message instead of running a job. The row index
// plus 5 becomes the message state, so the five rows cover states 5 to 9 and their order has to
// match those messages.
constexpr std::array<page_param, 5> job_table = {{
    {text_id(0x1D9F54, 14), 0x00, 0x00, 25, 0, 0, 0},
    {text_id(0x1D9F65, 14), 0x00, 0x00, 25, 0, 0, 0},
    {text_id(0x1D9F76, 14), 0x00, 0x00, 25, 0, 0, 0},
    {text_id(0x1D9F87, 14), 0x00, 0x00, 25, 0, 0, 0},
    {text_id(0x1D9F98, 14), 0x00, 0x00, 25, 0, 0, 0},
}};

// Page 13. Row 0 has to stay first, because ENTER on item 0 starts the name editing.
// edit_item_count gives 11 for this page as a fixed number, so a change in the row count has to be
// made there as well.
constexpr std::array<page_param, 11> performance_table = {{
    {text_id(0x1D4219, 14), 0x00, 0x00, 25, 0, 0, 0},
    {text_id(0x1D4171, 12), 0x00, 0xA6, 8, 0, 0, 1},
    {text_id(0x1D4180, 12), 0x00, 0xA7, 1, 0, 0, 127},
    {text_id(0x1D418F, 12), 0x00, 0xA0, 1, 0, 0, 127},
    {text_id(0x1D419E, 12), 0x00, 0xA1, 1, 0, 0, 127},
    {text_id(0x1D41AD, 12), 0x00, 0xA2, 13, 0, 40, 88},
    {text_id(0x1D41BC, 12), 0x00, 0x9F, 8, 0, 0, 1},
    {text_id(0x1D41CB, 12), 0x00, 0x9E, 26, 0, 0, 96},
    {text_id(0x1D41DA, 12), 0x00, 0xA3, 0, 0, 0, 127},
    {text_id(0x1D41E9, 12), 0x00, 0xA4, 0, 0, 0, 127},
    {text_id(0x1D41F8, 12), 0x00, 0xA5, 1, 0, 0, 127},
}};

constexpr std::array<common_param, 1> reverb_list = {{
    {0x10D, 0x1D3A24, 12, 1, 127, 1},
}};

constexpr std::array<common_param, 2> chorus_list = {{
    {0x12D, 0x1D3A35, 12, 1, 127, 1},
    {0x12E, 0x1D3A57, 12, 0, 127, 2},
}};

constexpr std::array<common_param, 4> variation_system_list = {{
    {0x157, 0x1D3A46, 12, 1, 127, 1},
    {0x159, 0x1D3A68, 12, 0, 127, 2},
    {0x158, 0x1D3A79, 12, 0, 127, 2},
    {0x15A, 0x1D3A9B, 12, 0, 1, 5},
}};

// Entry 0x15A is also in the system list, with the same text and range but as the last of four
// rows instead of the last of three.
constexpr std::array<common_param, 3> variation_insertion_list = {{
    {0x15F, 0x1D3A8A, 12, 0, 127, 0},
    {0x15B, 0x1D3AAC, 12, 0, 66, 4},
    {0x15A, 0x1D3A9B, 12, 0, 1, 5},
}};

constexpr std::array<common_param, 2> insertion_list = {{
    {0x110, 0x1D3ABD, 12, 0, 127, 0},
    {0x10C, 0x1D3AD1, 11, 0, 66, 3},
}};

}  // namespace

// The order is fixed by menu_item_count, which picks records by index: 0 and 1 for a normal or
// drum part, 3 and 4 for menu 2 outside and inside performance mode, and 5, 8 and 9 for menu 3.
// The last number is the item count, and the unused places in the five-slot arrays are 0. A menu
// with more than five items would need wider arrays.
const std::array<menu_record, menu_record_count> menu_records = {{
    {text_id(0x1D2B64, 17), text_id(0x1D2B75, 17), {0, 0, 0, 1, 1}, {0, 9, 13, 0, 9}, 5},
    {text_id(0x1D2BA8, 17), text_id(0x1D2B75, 17), {0, 0, 0, 1, 1}, {0, 8, 12, 0, 9}, 5},
    {text_id(0x1D4F88, 17), text_id(0x1D4F99, 17), {0, 0, 0, 1, 1}, {0, 6, 12, 0, 6}, 5},
    {text_id(0x1D5264, 17), text_id(0x1D5275, 17), {0, 0, 1, 0, 0}, {0, 9, 0, 0, 0}, 3},
    {text_id(0x1D5275, 17), 0, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, 1},
    {text_id(0x1D56CA, 17), text_id(0x1D56DB, 17), {0, 0, 1, 0, 0}, {0, 9, 0, 0, 0}, 3},
    {text_id(0x1D35C0, 17), text_id(0x1D35D1, 17), {0, 0, 0, 1, 1}, {0, 6, 12, 0, 6}, 5},
    {text_id(0x1D40FC, 17), text_id(0x1D410D, 17), {0, 0, 0, 1, 1}, {0, 5, 11, 0, 9}, 5},
    {text_id(0x1D570E, 17), 0, {0, 0, 0, 0, 0}, {0, 9, 0, 0, 0}, 2},
    {text_id(0x1D56EC, 17), text_id(0x1D56DB, 17), {0, 0, 1, 0, 0}, {0, 9, 0, 0, 0}, 3},
    {text_id(0x1D3876, 17), text_id(0x1D38A9, 17), {0, 0, 1, 1, 0}, {0, 7, 0, 7, 0}, 4},
}};

// The third value of each row repeats its index, 0x00 to 0x13, so rows can't be reordered or
// inserted without renumbering. The texts are 0x18 apart, which puts the last row at 0x1D5053 + 19
// * 0x18 = 0x1D521B.
const std::array<page_param, utility_item_count> utility_items = {{
    {text_id(0x1D5053, 12), 0x00, 0x00, 14, 0, 0, 2047}, {text_id(0x1D506B, 12), 0x00, 0x01, 15, 0, 0, 16},
    {text_id(0x1D5083, 12), 0x00, 0x02, 16, 0, 0, 15},   {text_id(0x1D509B, 12), 0x00, 0x03, 17, 0, 0, 1},
    {text_id(0x1D50B3, 12), 0x00, 0x04, 9, 0, 13, 91},   {text_id(0x1D50CB, 12), 0x00, 0x05, 9, 0, 13, 91},
    {text_id(0x1D50E3, 12), 0x00, 0x06, 1, 0, 1, 127},   {text_id(0x1D50FB, 12), 0x00, 0x07, 8, 0, 0, 1},
    {text_id(0x1D5113, 12), 0x00, 0x08, 8, 0, 0, 1},     {text_id(0x1D512B, 12), 0x00, 0x09, 8, 0, 0, 1},
    {text_id(0x1D5143, 12), 0x00, 0x0A, 8, 0, 0, 1},     {text_id(0x1D515B, 12), 0x00, 0x0B, 8, 0, 0, 1},
    {text_id(0x1D5173, 12), 0x00, 0x0C, 8, 0, 0, 1},     {text_id(0x1D518B, 12), 0x00, 0x0D, 18, 0, 0, 7},
    {text_id(0x1D51A3, 12), 0x00, 0x0E, 19, 0, 0, 4},    {text_id(0x1D51BB, 12), 0x00, 0x0F, 20, 0, 0, 7},
    {text_id(0x1D51D3, 12), 0x00, 0x10, 21, 0, 0, 1},    {text_id(0x1D51EB, 12), 0x00, 0x11, 22, 0, 0, 1},
    {text_id(0x1D5203, 12), 0x00, 0x12, 23, 0, 0, 2},    {text_id(0x1D521B, 12), 0x00, 0x13, 24, 0, 0, 2},
}};

// Only page 4 depends on performance; the other pages give the same table in both modes. An
// unknown page number gets an empty span, as do the effect pages 8 to 12, so callers have to cope
// with zero rows, as edit_item_count does by raising the count to 1.
std::span<const page_param> page_table(int32_t edit_page, bool performance) {
    switch (edit_page) {
        case 0:
            return part_table_a;
        case 1:
            return part_table_b;
        case 2:
            return part_table_c;
        case 3:
            return part_table_d;
        case 4:
            // The two tables have different lengths and so different array types. Both sides are
            // converted to a span by hand to give the conditional one common type.
            return performance ? std::span<const page_param>(part_table_f) : std::span<const page_param>(part_table_e);
        case 5:
            return drum_table;
        case 6:
            return utility_items;
        case 7:
            return job_table;
        case 13:
            return performance_table;
        default:
            return {};
    }
}

std::span<const common_param> reverb_commons() {
    return reverb_list;
}

std::span<const common_param> chorus_commons() {
    return chorus_list;
}

// The system list has four rows and the insertion list three, so a change of connection changes
// both the number and the order of the entries. A row index taken under one connection does not
// fit the other.
std::span<const common_param> variation_commons(bool system_connection) {
    return system_connection ? std::span<const common_param>(variation_system_list)
                             : std::span<const common_param>(variation_insertion_list);
}

std::span<const common_param> insertion_commons() {
    return insertion_list;
}

}  // namespace smu2000
