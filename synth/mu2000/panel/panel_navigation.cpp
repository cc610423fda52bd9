// The panel's modes, pages and cursor: what ENTER, EXIT, PART, the cursor and the value keys do in each mode, the
// system-mode switch, the jobs and the effect pages' cursor kept on the same parameter.
#include <algorithm>

#include "synth/mu2000/engine/native_engine.hpp"
#include "synth/mu2000/panel/effect_edits.hpp"
#include "synth/mu2000/panel/native_panel.hpp"
#include "synth/mu2000/panel/panel_tables.hpp"
#include "synth/mu2000/parameters/xg_param_map.hpp"

namespace smu2000 {
namespace {

// Turns key presses into changes of one shared state: mode selects the kind of screen, menu_page
// and edit_page the menu or page on it, and menu_items and edit_items keep a cursor for each. The
// ENTER, EXIT and stepping methods branch on mode, so one key does different work in each. ENTER
// in a menu opens a page, another menu, a job or the system-mode choice, and EXIT goes back
// through edit_return_page and return_page, which have to be set on the way in. Mode changes and
// jobs then act on the engine through SysEx bodies and its own fields.
constexpr int32_t enter_window = 17640;  // 0.4 s
constexpr int32_t undo_missing_time = 44100;
constexpr int32_t factory_set_time = 74970;
constexpr int32_t job_done_time = 61740;
constexpr int32_t multi_part_count = 64;
constexpr uint8_t both_ad_parts = 3;
constexpr size_t setting_performance_channel = 2;
constexpr size_t setting_ad_muted = 18;
constexpr int32_t last_effect_position = 7;
constexpr uint8_t eq_page = 12;
constexpr uint8_t performance_common_page = 13;
constexpr uint8_t information_page = 7;
constexpr int32_t performance_level_offset = 8;  // added to every voice's level attenuation in performance mode

constexpr uint8_t xg_system_on[] = {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00};
// The last byte is the Roland checksum of address and data: 0x40 + 0x00 + 0x7F + 0x00 = 191, 191 %
// 128 = 63 and 128 - 63 = 65 = 0x41. Changing one of those bytes means recomputing it.
constexpr uint8_t gs_reset[] = {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41};
constexpr uint8_t performance_attenuator[] = {0x43, 0x10, 0x4C, 0x00, 0x00, 0x05, 0x20};

// The highest job value of each job kind.
constexpr std::array<int32_t, 6> job_value_limits = {0, 5, 100, 0, 0, 3};

// The second addition and modulo bring a negative remainder back into range: wrap(-1, 4) gives -1
// + 4 = 3. count must be above zero.
int32_t wrap(int32_t value, int32_t count) {
    return ((value % count) + count) % count;
}

// Uses the numbering of system_mode_choice, so the two can be compared directly. Performance mode
// is tested first because it wins whatever xg_mode holds.
int32_t current_system_mode(const native_engine& engine) {
    if (engine.performance_mode) return 2;
    return engine.params.system.xg_mode == 0 ? 1 : 0;
}

void send(native_engine& engine, std::span<const uint8_t> body) {
    engine.send_internal_sysex(body);
}

}  // namespace

// numbers receives the parameter numbers in list order and may be null when only the count is
// wanted. Slots past the returned count are left as they were, and the count has to fit the 16
// slots.
int32_t native_panel::counted_params(const native_engine& engine, int32_t page, int32_t block,
                                     std::array<int16_t, 16>* numbers) const {
    const counted_effect_params counted = count_effect_params(engine, page, block);
    if (numbers) {
        for (int32_t i = 0; i < counted.count; ++i) (*numbers)[size_t(i)] = counted.list[size_t(i)]->number;
    }
    return counted.count;
}

int32_t native_panel::extra_count(const native_engine& engine, int32_t page) const {
    return int32_t(page_extras(engine, page).size());
}

// Item 0 stands before the parameters, which take 1 to n, and the extras follow from n + 1. With
// 10 parameters and 2 extras there are 13 items, the extras being 11 and 12. select_effect_page
// relies on this order.
int32_t native_panel::effect_item_count(const native_engine& engine) const {
    return 1 + counted_params(engine, edit_page, edit_block) + extra_count(engine, edit_page);
}

// Picks the menu_records entry whose item count limits the cursor. One menu page can map to
// several records, depending on drum part, performance mode or xg_mode, and the result is at least
// 1 so that the clamp in step_cursor has a valid upper bound.
int32_t native_panel::menu_item_count(const native_engine& engine) const {
    const bool performance = engine.performance_mode != 0;
    if (performance && menu_page == 5) return 2;
    // Record 10 is the fallback. Menu page 5 uses it outside performance mode and gets its four
    // items, one for each insertion block.
    size_t record = 10;
    switch (menu_page) {
        case 0: {
            // The range test runs before the lookup, so a part from 64 up is never used as an
            // index, and a negative part reads part 0.
            const bool drum = selected_part < multi_part_count &&
                              engine.params.parts[size_t(std::max(selected_part, 0))].part_mode() != 0;
            record = drum ? 1 : 0;
            break;
        }
        case 1:
            record = 2;
            break;
        case 2:
            record = performance ? 4 : 3;
            break;
        case 3:
            record = performance ? 8 : engine.params.system.xg_mode == 0 ? 9 : 5;
            break;
        case 4:
            record = 6;
            break;
        case 6:
            record = 7;
            break;
        default:
            break;
    }
    return std::max<int32_t>(menu_records[record].item_count, 1);
}

// Effect pages are counted at run time, because their parameters depend on the engine state. Page
// 4 has a single item for an A/D part however long its table is, and a page without a table still
// counts as one item.
int32_t native_panel::edit_item_count(const native_engine& engine) const {
    if (edit_page >= first_effect_page && edit_page <= insertion_page) return effect_item_count(engine);
    if (edit_page == eq_page) return 6;
    if (edit_page == performance_common_page) return 11;
    if (edit_page == 4 && selected_part >= first_ad_part) return 1;
    return std::max<int32_t>(int32_t(page_table(edit_page, engine.performance_mode != 0).size()), 1);
}

// A timer below enter_window means that a first press is still recent, so this press opens the
// address view and puts the timer back to its expired value. Otherwise the press counts as the
// first and restarts the timer at 0.
void native_panel::press_enter_twice() {
    if (enter_timer <= enter_window - 1) {
        address_view = 1;
        enter_timer = enter_window;
    } else {
        enter_timer = 0;
    }
}

void native_panel::open_edit(uint8_t page, uint8_t back) {
    // Saved only when coming from the main screen. Moving between pages would otherwise overwrite
    // it with the 0 set on the next line, and exit_key reads it when the menu is left.
    if (mode == 0) saved_address_view = address_view;
    address_view = 0;
    mode = 2;
    edit_page = page;
    edit_return_page = back;
}

void native_panel::enter_key(native_engine& engine) {
    switch (mode) {
        case 0:
            press_enter_twice();
            break;
        case 1:
            enter_menu_item(engine);
            // Marks the window as expired, so the press that chose a menu item can't count as the
            // first half of a double press on the page it opened.
            enter_timer = enter_window;
            break;
        case 2:
            if (edit_page == performance_common_page && edit_items[performance_common_page] == 0) {
                mode = 6;
                name_cursor = 0;
            } else if (edit_page == information_page) {
                // Page 7 has five items, which give message states 5 to 9. exit_key takes a state
                // of 5 or more as a sign to return to this page instead of a menu.
                message_state = uint8_t(edit_items[information_page] + 5);
                mode = 5;
                message_timer = 0;
            } else {
                press_enter_twice();
            }
            break;
        case 3:
            run_job(engine);
            break;
        case 4:
            apply_system_mode(engine);
            // Read after apply_system_mode, which leaves the choice as it was. Choosing
            // performance mode always restarts the window, so this press can't complete a double
            // press.
            if (system_mode_choice == 2) {
                enter_timer = 0;
            } else {
                press_enter_twice();
            }
            break;
        case 7:
            copy_performance(engine);
            break;
        case 8:
            store_performance(engine);
            break;
        case 9:
            undo_performance(engine);
            break;
        default:
            break;
    }
}

void native_panel::enter_menu_item(native_engine& engine) {
    const uint8_t item = menu_items[menu_page];
    const bool performance = engine.performance_mode != 0;
    switch (menu_page) {
        case 0:
            // An A/D part opens nothing but item 4, and its cursor is set to 0 because the page
            // then has one item. For the other parts item 2 leads to the drum page 5 when the part
            // mode is not 0.
            if (selected_part >= first_ad_part) {
                if (item == 4) {
                    open_edit(4, 0);
                    edit_items[4] = 0;
                }
            } else if (item == 2 && engine.params.parts[size_t(std::max(selected_part, 0))].part_mode() != 0) {
                open_edit(5, 0);
            } else if (item <= 4) {
                open_edit(item, 0);
            }
            break;
        case 1:
            if (item == 0) open_edit(6, 1);
            if (item == 1) open_menu(2);
            if (item == 2) open_menu(3);
            if (item == 3) {
                mode = 4;
                system_mode_choice = uint8_t(current_system_mode(engine));
                system_mode_pending = 0;
            }
            if (item == 4) open_edit(information_page, 1);
            break;
        case 2:
        case 3:
            mode = 3;
            // Menu 2 gives job kinds 0 to 2 and menu 3 gives 3 to 5. In performance mode menu 2
            // has a single item, which has to start kind 2 instead of kind 0.
            job_kind = menu_page == 2 ? (performance ? 2 : item) : uint8_t(3 + item);
            job_value = 0;
            return_page = menu_page;
            break;
        case 4:
            if (item <= 2) select_effect_page(engine, item, 1);
            if (item == 3) open_menu(5);
            if (item == 4) select_effect_page(engine, last_effect_position, 1);
            break;
        case 5:
            select_effect_page(engine, item + 3, 1);
            break;
        case 6:
            edit_return_page = 6;
            if (item == 0) open_edit(performance_common_page, 6);
            if (item == 1) {
                // Performance mode has four parts, 0 to 3, so a higher part is pulled down to 3
                // before the part menu opens.
                selected_part = std::min(selected_part, 3);
                perf_part_view = 1;
                open_menu(0);
            }
            if (item == 2) mode = 7;
            if (item == 3) open_store(engine);
            if (item == 4) {
                if (engine.undo_available) {
                    mode = 9;
                } else {
                    mode = 5;
                    message_state = 4;
                    message_timer = undo_missing_time;
                    return_page = 6;
                }
            }
            break;
        default:
            break;
    }
}

void native_panel::exit_key(bool performance_mode) {
    // An open address view takes the whole key press. The screen under it stays as it is until
    // EXIT is pressed again.
    if (address_view) {
        address_view = 0;
        return;
    }
    switch (mode) {
        case 0:
            // The part view is left only when the cursor is already at rest. With the cursor or
            // the bar view moved, this press just resets them and the next one leaves the view.
            if (top_cursor == 0 && bar_view == 0) perf_part_view = 0;
            bar_view = 0;
            top_cursor = 0;
            break;
        case 1:
            if (menu_page == 0 && performance_mode) {
                open_menu(6);
            } else if (menu_page == 2 || menu_page == 3) {
                open_menu(1);
            } else if (menu_page == 5) {
                open_menu(4);
            } else {
                mode = 0;
                // In performance mode, an address view that was open when the main screen was left
                // keeps the bar view and cursor in place. In the other cases both go back to their
                // start.
                if (!(saved_address_view == 1 && performance_mode)) {
                    bar_view = 0;
                    top_cursor = 0;
                }
            }
            break;
        case 2:
            open_menu(edit_return_page);
            break;
        case 3:
            open_menu(return_page);
            break;
        case 4:
            perf_top_view = 0;
            open_menu(1);
            break;
        case 5:
            if (message_state >= 5) {
                mode = 2;
            } else {
                open_menu(return_page);
            }
            break;
        case 6:
            mode = 2;
            edit_page = performance_common_page;
            break;
        case 7:
        case 8:
        case 9:
            open_menu(6);
            break;
        default:
            break;
    }
}

// Lines up the effect pages as positions 0 to 7: three single pages, insertion blocks 0 to 3 at
// positions 3 to 6, and the EQ page last. Stepping up from block 3 goes from 6 to 7, the EQ page.
// At either end nothing changes, not even the timer.
void native_panel::step_effect_position(const native_engine& engine, int32_t step) {
    const int32_t current = edit_page == insertion_page ? edit_block + 3
                            : edit_page == eq_page      ? last_effect_position
                                                        : edit_page - first_effect_page;
    const int32_t next = std::clamp(current + step, 0, last_effect_position);
    if (next == current) return;
    enter_timer = enter_window;
    select_effect_page(engine, next, step);
}

// The PART keys change the part, the drum note or the effect page, depending on the screen.
// Performance mode is handled first and returns, because its parts wrap over 4 and its part view
// adds screens on which the part can be stepped.
void native_panel::step_part(native_engine& engine, int32_t step) {
    const bool effect_page = mode == 2 && edit_page >= first_effect_page && edit_page <= eq_page;
    if (engine.performance_mode) {
        const bool steps = (mode == 2 && edit_page <= 4) || (mode == 1 && menu_page == 0) ||
                           (mode == 0 && perf_part_view) ||
                           (perf_part_view && ((mode == 1 && menu_page == 6) ||
                                               (mode == 2 && edit_page == performance_common_page)));
        if (steps) {
            selected_part = wrap(selected_part + step, 4);
        } else if (effect_page) {
            step_effect_position(engine, step);
        }
        return;
    }
    if (mode == 2) {
        if (edit_page == 5) {
            drum_note = std::clamp(drum_note + step, 13, 91);
        } else if (effect_page) {
            step_effect_position(engine, step);
        } else if (edit_page <= 4) {
            // The part pages cover only the 64 multi parts, so a higher part is first lowered to
            // 63. A step of +1 from there gives 64, which wraps to part 0.
            selected_part = wrap(std::min(selected_part, multi_part_count - 1) + step, multi_part_count);
        }
        return;
    }
    if (mode == 0 || (mode == 1 && menu_page == 0)) {
        selected_part = wrap(std::min(selected_part, panel_part_count - 1) + step, panel_part_count);
        // Cursor position 2 does not exist for an A/D part, and step_top_cursor never sets it
        // there, so the cursor moves to 1.
        if (selected_part >= first_ad_part && top_cursor == 2) top_cursor = 1;
    }
}

// The positions form one row: top_cursor 2, 1, 0 and then bar_view 1 up to the limit. A negative
// step goes towards top_cursor 2, which needs the full line and a part that is not A/D. A positive
// step from 0 enters the bar view.
void native_panel::step_top_cursor(const native_engine& engine, int32_t step) {
    const bool full_line = !engine.performance_mode || perf_part_view;
    const int32_t bar_limit = engine.performance_mode ? 6 : 7;
    if (bar_view != 0) {
        const bool to_line = bar_view == 1 && step < 0;
        bar_view = uint8_t(std::clamp(bar_view + step, 0, bar_limit));
        if (to_line) top_cursor = 0;
        return;
    }
    if (step < 0) {
        const bool ad = selected_part >= first_ad_part;
        top_cursor = (!full_line || top_cursor == 0 || ad) ? 1 : 2;
    } else if (step > 0) {
        if (top_cursor == 0) {
            bar_view = 1;
        } else {
            top_cursor = uint8_t(top_cursor - 1);
        }
    }
}

void native_panel::step_cursor(native_engine& engine, int32_t step) {
    if (address_view && mode != 0) return;
    switch (mode) {
        case 0:
            step_top_cursor(engine, step);
            break;
        case 1:
            menu_items[menu_page] = uint8_t(std::clamp(menu_items[menu_page] + step, 0, menu_item_count(engine) - 1));
            break;
        case 2:
            edit_items[edit_page] = uint8_t(std::clamp(edit_items[edit_page] + step, 0, edit_item_count(engine) - 1));
            // Remembers where the cursor last moved on an effect page, block included, for
            // select_effect_page. The EQ page is left out, so passing through it keeps the
            // remembered place.
            if (edit_page >= first_effect_page && edit_page <= insertion_page) {
                last_effect_page = edit_page;
                last_edit_block = edit_block;
            }
            break;
        case 4: {
            const uint8_t choice = uint8_t(std::clamp(system_mode_choice + step, 0, 2));
            // Set by a change and not cleared by stepping back. Going from 0 to 1 and back to 0
            // leaves it set, and ENTER then applies mode 0 again, reset included.
            if (choice != system_mode_choice) system_mode_pending = 1;
            system_mode_choice = choice;
            break;
        }
        case 6:
            name_cursor = std::clamp(name_cursor + step, 0, 11);
            break;
        case 7:
            copy_cursor = std::clamp(copy_cursor + step, 0, 2);
            break;
        default:
            break;
    }
}

void native_panel::step_value(native_engine& engine, int32_t step) {
    if (step == 0 || (address_view && mode != 0)) return;
    switch (mode) {
        case 0:
            if (!engine.performance_mode) {
                edit_top(engine, step);
            } else if (perf_part_view) {
                edit_perf_part(engine, step);
            } else {
                edit_performance(engine, step);
            }
            break;
        case 2:
            edit_item(engine, step);
            break;
        case 3:
            // The upper limit comes from the job kind: kind 2 runs from 0 to 100, while kinds 0, 3
            // and 4 stay at 0. A kind above 5 uses the last limit.
            job_value = std::clamp(job_value + step, 0, job_value_limits[std::min<size_t>(job_kind, 5)]);
            break;
        case 4: {
            const uint8_t choice = uint8_t(std::clamp(system_mode_choice + step, 0, 2));
            if (choice != system_mode_choice) system_mode_pending = 1;
            system_mode_choice = choice;
            break;
        }
        case 6:
            step_name_character(engine, step);
            break;
        case 7:
            step_copy_field(step);
            break;
        case 8:
            step_store_dest(step);
            break;
        default:
            break;
    }
}

void native_panel::clear_mutes(native_engine& engine) {
    mute_mask = 0;
    ad_mute = 0;
    solo_on = 0;
    ad_preset = {};
    ad_category = {};
    all_muted = 0;
    last_muted_part = -1;
    // The A/D parts follow the user's setting instead of being cleared with the rest: a value of 1
    // passes the mask for both of them.
    engine.mute_parts(0, settings[setting_ad_muted] == 1 ? both_ad_parts : 0);
}

// Does nothing unless the choice was changed since the screen opened. The chosen mode may equal
// the current one, and then the reset is still sent but the parts are not swapped.
void native_panel::apply_system_mode(native_engine& engine) {
    if (!system_mode_pending) return;
    system_mode_pending = 0;
    const int32_t current = current_system_mode(engine);
    const int32_t next = system_mode_choice;
    if (next != current) perf_top_view = 0;
    if (next == 2 && current != 2) {
        // The swap keeps one part for performance mode and one for the other modes, so each side
        // finds its own part again after a round trip.
        std::swap(saved_part, selected_part);
        selected_part = std::min(selected_part, 3);
    } else if (next != 2 && current == 2) {
        std::swap(saved_part, selected_part);
    }
    // Page 4 has 17 rows outside performance mode and 9 inside it, so a cursor kept at row 12
    // would lie past the end of the shorter table.
    edit_items[4] = 0;
    bar_view = 0;
    top_cursor = 0;
    perf_part_view = 0;
    clear_mutes(engine);
    if (next == 2) {
        send(engine, xg_system_on);
        engine.performance_mode = 1;
        engine.performance_channel = settings[setting_performance_channel];
        engine.voice_map_switch = 0;
        // Comes after XG System On, since that message puts the system parameters back to their
        // defaults and would undo the value.
        send(engine, performance_attenuator);
        engine.core.level_offset = performance_level_offset;
        engine.core.performance_send_pan = true;
        engine.recall_pending = 1;
        // Runs last, when the mode flag, channel and level offset are already in place, with
        // recall_pending raised for the length of the call.
        engine.recall_performance(engine.performance_bank, engine.performance_number);
        engine.recall_pending = 0;
        return;
    }
    engine.performance_mode = 0;
    engine.core.level_offset = 0;
    engine.core.performance_send_pan = false;
    if (next == 1) {
        send(engine, gs_reset);
    } else {
        send(engine, xg_system_on);
    }
    // Follows the reset messages, so the user's settings are applied on top of the defaults that
    // these restore.
    apply_settings(engine);
}

// Only kinds 3 to 5 do their work in the switch. Kinds 0 to 2 pass through it and are just started
// below, with job_progress cleared and message state 1. Each kind ends in mode 5, from which EXIT
// returns to return_page.
void native_panel::run_job(native_engine& engine) {
    switch (job_kind) {
        case 5: {
            const uint8_t body[] = {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7D, uint8_t(std::max(job_value, 0))};
            send(engine, body);
            break;
        }
        case 4:
            if (engine.performance_mode) {
                initialise_performance(engine);
            } else {
                // Sends the reset that matches the running mode, so initialising does not switch
                // between XG and GS.
                if (engine.params.system.xg_mode == 1) {
                    send(engine, xg_system_on);
                } else {
                    send(engine, gs_reset);
                }
                clear_mutes(engine);
            }
            break;
        case 3:
            send(engine, xg_system_on);
            settings = default_settings;
            mute_mask = 0;
            solo_on = 0;
            selected_part = 0;
            ad_preset = {};
            ad_category = {};
            apply_settings(engine);
            carry_mute_state(engine);
            break;
        default:
            break;
    }
    mode = 5;
    confirm_kind = 3;
    if (job_kind <= 2) {
        job_progress = {};
        message_state = 1;
        message_timer = 0;
    } else {
        message_state = 2;
        message_timer = job_kind == 3 ? factory_set_time : job_done_time;
    }
}

// Opens the effect page at a position from 0 to 7 and puts the cursor on the parameter that
// matches the one last used. The old place has to be read first, because edit_page, edit_block and
// the cursor are overwritten further down.
void native_panel::select_effect_page(const native_engine& engine, int32_t position, int32_t) {
    // The parameter (or extra) under the cursor of the last effect page.
    int32_t remembered_number = -1;
    int32_t remembered_extra = -1;
    if (last_effect_page >= first_effect_page && last_effect_page <= insertion_page) {
        std::array<int16_t, 16> numbers{};
        const int32_t n = counted_params(engine, last_effect_page, last_edit_block, &numbers);
        // Cursor 1 to n is a parameter and is remembered by its number; anything above n is an
        // extra, remembered by its index. Cursor 0 sets neither, so the new page opens on item 0
        // too.
        const int32_t c = edit_items[last_effect_page];
        if (c >= 1 && c <= n) remembered_number = numbers[size_t(c - 1)];
        if (c > n) remembered_extra = c - n - 1;
    }
    if (mode == 0) saved_address_view = address_view;
    address_view = 0;
    mode = 2;
    if (position <= 2) {
        edit_page = uint8_t(first_effect_page + position);
        menu_items[4] = uint8_t(position);
        edit_return_page = 4;
    } else if (position <= 6) {
        edit_page = insertion_page;
        edit_block = position - 3;
        // Both menu cursors follow the page, so that EXIT shows menu 5 on this block and a second
        // EXIT shows menu 4 on the entry that led there.
        menu_items[4] = 3;
        menu_items[5] = uint8_t(position - 3);
        edit_return_page = 5;
    } else {
        // The EQ page returns before the cursor is matched and leaves last_effect_page alone, so
        // stepping back from it finds the earlier parameter.
        edit_page = eq_page;
        menu_items[4] = 4;
        edit_return_page = 4;
        return;
    }
    std::array<int16_t, 16> numbers{};
    const int32_t n = counted_params(engine, edit_page, edit_block, &numbers);
    const int32_t extras = extra_count(engine, edit_page);
    int32_t cursor = 0;
    // Takes the first parameter whose number is not below the remembered one, which relies on
    // rising numbers. With 5 remembered and 1, 3, 6 on the page, the cursor becomes 3. If there is
    // none, it goes to n + 1, just after the parameters.
    if (remembered_number >= 0) {
        cursor = n + 1;
        for (int32_t i = 0; i < n; ++i) {
            if (numbers[size_t(i)] >= remembered_number) {
                cursor = i + 1;
                break;
            }
        }
    } else if (remembered_extra >= 0) {
        // Performance mode keeps the index of the extra, capped at the last one: with n = 10, 2
        // extras and index 3 the cursor is 10 + 1 + 1 = 12. Otherwise pages up to 9 go to their
        // last item and later ones to the first extra.
        if (engine.performance_mode) {
            cursor = n + std::min(extras - 1, remembered_extra) + 1;
        } else {
            cursor = edit_page <= 9 ? n + extras : n + 1;
        }
    }
    edit_items[edit_page] = uint8_t(cursor);
    last_effect_page = edit_page;
    last_edit_block = edit_block;
}

}  // namespace smu2000
