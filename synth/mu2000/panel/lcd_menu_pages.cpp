// The menu, job and message pages: program-ROM texts with few values.
#include "synth/mu2000/panel/lcd_menu_pages.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

#include "synth/mu2000/panel/lcd_composer.hpp"

namespace smu2000 {
namespace {

// Writes the menu, confirmation and message pages into the page's two text rows. The three format
// functions fetch texts from the program ROM and pass them to copy_text, with numbers printed into
// an lcd_line first. A fixed table of menu records drives the menu page, while job_kind,
// confirm_kind and message_state select the others. job_title serves the confirmation page and,
// for two job kinds, the completion page as well. Blinking comes from leaving a field out in one
// phase of blink_on.
constexpr uint8_t item_symbol = 20;
constexpr uint64_t confirm_line = text_id(0x1D0503, 15);
constexpr uint64_t job_waiting_text = text_id(0x1D0514, 13);
constexpr uint64_t job_copy_text = text_id(0x1D0536, 10);
constexpr uint32_t job_choices = 0x1D0558;
constexpr uint64_t job_part_text = text_id(0x1D04F2, 12);
constexpr uint64_t performance_text = text_id(0x1D04EE, 3);
constexpr uint64_t factory_set_text = text_id(0x1D5741, 11);
constexpr uint64_t initialise_performance_text = text_id(0x1D57A7, 14);
constexpr uint64_t initialise_gs_text = text_id(0x1D5785, 8);
constexpr uint64_t initialise_xg_text = text_id(0x1D5763, 13);
constexpr uint64_t drum_reset_text = text_id(0x1D57C9, 15);
constexpr uint64_t waiting_text = text_id(0x1D04CC, 15);
constexpr uint64_t done_text = text_id(0x1D5730, 14);
constexpr uint64_t cancelled_text = text_id(0x1D52A8, 9);
constexpr uint64_t nothing_to_undo_text = text_id(0x1D411E, 17);
constexpr uint64_t information_title = text_id(0x1DA5E7, 2);
constexpr uint64_t information_entry_4 = text_id(0x1DA5EB, 11);
constexpr uint64_t information_line = text_id(0x1D073E, 15);
constexpr uint64_t copy_title = text_id(0x1D46B0, 12);
constexpr uint64_t store_title = text_id(0x1D46D2, 13);
constexpr uint64_t undo_title = text_id(0x1D4714, 13);
constexpr int32_t progress_cells = 8;

using line = lcd_line;

// The ROM texts mark each selectable item with '*'. It is swapped for the symbol's character code
// in a copy, so the fetched text stays unchanged.
std::string with_item_symbols(std::string_view text) {
    std::string shown(text);
    std::replace(shown.begin(), shown.end(), '*', char(item_symbol));
    return shown;
}

// Maps a menu page to an index from 0 to 10 in menu_records, so that table needs at least 11
// entries. Some pages have several records: page 3 uses 8 with a performance on, 9 in a GS mode
// and 5 otherwise. Page 5 and unlisted pages use 10.
int32_t menu_record_number(const panel_snapshot& s) {
    switch (s.menu_page) {
        case 0:
            return s.part_mode == 0 || s.selected_part >= first_ad_part ? 0 : 1;
        case 1:
            return 2;
        case 2:
            return s.performance_on ? 4 : 3;
        case 3:
            if (s.performance_on) return 8;
            return s.gs_mode != 0 ? 9 : 5;
        case 4:
            return 6;
        case 6:
            return 7;
        default:
            return 10;
    }
}

void print(line& out, std::string_view a) {
    // A string_view need not end in a null, so its length goes in as the precision; text too long
    // for the line is cut.
    std::snprintf(out.text, sizeof out.text, "%.*s", int(a.size()), a.data());
}

// Row 0 of a job page; the drum setup reset blinks its setup number unless it is shown as done.
line job_title(const panel_snapshot& s, const rom_view& view, bool blinks) {
    line out;
    switch (s.job_kind) {
        case 0:
            print(out, view.fetch_text(job_waiting_text));
            break;
        case 1: {
            const std::string_view a = view.fetch_text(job_copy_text);
            // In the blink phase b is empty and only the choice disappears. Choices are 6
            // characters each, so job_value 2 is fetched from job_choices + 12.
            const std::string_view b =
                s.blink_on ? std::string_view{}
                           : view.fetch_trimmed_text(text_id(job_choices + 6 * uint32_t(s.job_value), 6));
            std::snprintf(out.text, sizeof out.text, "%.*s %.*s", int(a.size()), a.data(), int(b.size()), b.data());
            break;
        }
        case 2: {
            const std::string_view a = view.fetch_text(job_part_text);
            if (s.blink_on == 1) {
                print(out, a);
            } else if (s.job_value != 0) {
                // A nonzero job_value is shown as it stands behind the user bank symbol; 0 means
                // the performance text instead.
                std::snprintf(out.text, sizeof out.text, "%.*s %c%03d", int(a.size()), a.data(), lcd_code::bank_user,
                              s.job_value);
            } else {
                const std::string_view b = view.fetch_text(performance_text);
                std::snprintf(out.text, sizeof out.text, "%.*s %.*s", int(a.size()), a.data(), int(b.size()), b.data());
            }
            break;
        }
        case 3:
            print(out, view.fetch_text(factory_set_text));
            break;
        case 4:
            if (s.performance_on) {
                print(out, view.fetch_text(initialise_performance_text));
            } else {
                print(out, view.fetch_text(s.gs_mode & 1 ? initialise_gs_text : initialise_xg_text));
            }
            break;
        case 5: {
            const std::string_view a = view.fetch_text(drum_reset_text);
            // The setup number counts from 0 inside and from 1 on the LCD, so job_value 0 reads
            // S1.
            if (blinks && s.blink_on == 1) {
                print(out, a);
            } else {
                std::snprintf(out.text, sizeof out.text, "%.*sS%d", int(a.size()), a.data(), s.job_value + 1);
            }
            break;
        }
        default:
            break;
    }
    return out;
}

line completion_title(const panel_snapshot& s, const rom_view& view) {
    line out;
    // The confirm kinds for copy, store and undo take precedence over job_kind. Whatever matches
    // none of the tests is titled as a drum setup reset.
    if (s.confirm_kind == 7) {
        print(out, view.fetch_text(copy_title));
    } else if (s.confirm_kind == 8) {
        const std::string_view a = view.fetch_text(store_title);
        // store_dest counts from 0: 4 is shown as 005.
        std::snprintf(out.text, sizeof out.text, "%.*s%c%03d", int(a.size()), a.data(), lcd_code::bank_user,
                      s.store_dest + 1);
    } else if (s.confirm_kind == 9) {
        const std::string_view a = view.fetch_text(undo_title);
        std::snprintf(out.text, sizeof out.text, "%.*s%c%03d", int(a.size()), a.data(),
                      s.undo_bank == 0 ? lcd_code::bank_preset : lcd_code::bank_user, s.undo_number + 1);
    } else if (s.job_kind == 3 || s.job_kind == 4) {
        // These two titles have no blinking part, so the flag does not change them.
        return job_title(s, view, false);
    } else {
        const std::string_view a = view.fetch_text(drum_reset_text);
        std::snprintf(out.text, sizeof out.text, "%.*sS%d", int(a.size()), a.data(), s.job_value + 1);
    }
    return out;
}

}  // namespace

const menu_record& menu_record_of(const panel_snapshot& s) {
    return menu_records[size_t(menu_record_number(s))];
}

void format_menu_page(const panel_snapshot& s, const rom_view& view, lcd_page& page) {
    const menu_record& record = menu_record_of(s);
    copy_text(page, 0, with_item_symbols(view.fetch_text(record.row0_text)));
    // The second row is left out when the record has no text for it, and on menu page 5 while a
    // performance is on.
    if (!(s.performance_on && s.menu_page == 5) && record.row1_text != 0) {
        copy_text(page, row1, with_item_symbols(view.fetch_text(record.row1_text)));
    }
    // Runs after the texts are copied, since it blanks a symbol they have just written. A
    // menu_item past the record's table blanks nothing.
    if (s.blink_on == 1 && s.menu_item < record.item_rows.size()) {
        // An item in row 1, column 9 gives cell row1 + 9.
        const int32_t cell = record.item_rows[s.menu_item] * row1 + record.item_columns[s.menu_item];
        page.chars[size_t(cell)] = lcd_code::space;
    }
}

void format_job_page(const panel_snapshot& s, const rom_view& view, lcd_page& page) {
    copy_text(page, 0, job_title(s, view, true));
    copy_text(page, row1, view.fetch_text(confirm_line));
}

void format_message_page(const panel_snapshot& s, const rom_view& view, lcd_page& page) {
    switch (s.message_state) {
        case 1:
            copy_text(page, 0, view.fetch_text(waiting_text));
            for (int32_t k = 0; k < progress_cells; ++k) {
                // Cell k is lit once job_progress exceeds k: a progress of 3 lights cells 0 to 2,
                // and 8 fills the bar.
                page.chars[size_t(row1 + k)] = s.job_progress > k ? lcd_code::part_on : lcd_code::part_off;
            }
            break;
        case 2:
            copy_text(page, 0, completion_title(s, view));
            // Only the second row blinks; the title above it stays.
            if (s.blink_on == 0) copy_text(page, row1, view.fetch_text(done_text));
            break;
        case 3:
            copy_text(page, 0, view.fetch_text(cancelled_text));
            break;
        case 4:
            copy_text(page, 0, view.fetch_text(nothing_to_undo_text));
            break;
        case 5:
            copy_text(page, 0, "USED:    0KB");
            copy_text(page, row1, "FREE:    0KB");
            break;
        case 9:
            copy_text(page, 0, view.fetch_text(information_entry_4));
            copy_text(page, row1, view.fetch_text(information_line));
            break;
        // Catches state 0 and every state not listed above. It shares its second row with state 9
        // and differs in the title.
        default:
            copy_text(page, 0, view.fetch_text(information_title));
            copy_text(page, row1, view.fetch_text(information_line));
            break;
    }
}

}  // namespace smu2000
