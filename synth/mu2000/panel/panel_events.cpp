// What reaches the panel from the engine (messages, native system parameters, requests), the utility settings and
// their application to the engine, the key entry, mute and solo, and the per-part bar values.
#include "synth/mu2000/panel/panel_events.hpp"

#include <algorithm>

#include "synth/mu2000/engine/native_engine.hpp"
#include "synth/mu2000/panel/panel_edits.hpp"

namespace smu2000 {
namespace {

constexpr uint64_t all_parts = ~uint64_t{0};
constexpr uint8_t both_ad_parts = 3;
constexpr int32_t checksum_received_time = 88200;  // 2 s after a native system bulk
// 1.5 s at 44,100 frames per second; show_message uses it as the countdown for its messages too.
constexpr int32_t bulk_received_time = 66150;
// 1.25 s, started when the exit key cancels a waiting job.
constexpr int32_t cancelled_message_time = 55125;

// Native system parameter addresses and the utility items they set.
struct system_param_row {
    // The address is compared with the event's low byte; the item indexes both utility_items and
    // settings, so it must stay below utility_item_count.
    uint8_t address;
    uint8_t item;
};
constexpr std::array<system_param_row, 12> system_param_rows = {{
    {0, 7},
    {1, 8},
    {2, 9},
    {3, 10},
    {4, 12},
    {5, 14},
    {6, 2},
    {8, 13},
    {9, 15},
    {18, 17},
    {20, 18},
    {21, 19},
}};

// These index the settings array and must keep the order of utility_items, which supplies each
// item's limits.
constexpr size_t setting_device = 1;
constexpr size_t setting_performance_channel = 2;
constexpr size_t setting_ad_hold = 8;
constexpr size_t setting_eq_hold = 9;
constexpr size_t setting_receive_system_on = 10;
constexpr size_t setting_receive_sysex = 11;
constexpr size_t setting_receive_bank_select = 12;
constexpr size_t setting_voice_map = 17;
constexpr size_t setting_ad_muted = 18;

// Multi-part bytes of the top screen's bar views 1-6 (others show the note shift).
constexpr std::array<size_t, 7> bar_view_bytes = {0x08, 0x0B, 0x89, 0x0E, 0x13, 0x12, 0x14};

void send_xg(native_engine& engine, uint8_t high, uint8_t mid, uint8_t low, uint8_t value) {
    const uint8_t data[] = {value};
    engine.send_xg_param(high, mid, low, data);
}

// Handles the views that differ from the 64 parts; bar_value answers view 6 itself, and views
// without an A/D value give the middle value 64.
uint8_t ad_bar_value(const native_engine& engine, size_t k, uint8_t view) {
    const ad_part& a = engine.ad_parts[k];
    switch (view) {
        case 1:
            return a.volume;
        case 2:
            return engine.ad_expression[k];
        case 3:
            return a.pan;
        case 4:
            return a.reverb_send;
        case 5:
            return a.chorus_send;
        default:
            return 64;
    }
}

}  // namespace

int32_t system_param_item(uint32_t address) {
    for (const system_param_row& row : system_param_rows) {
        if (row.address == address) return row.item;
    }
    // set_system_param ignores an address that has no row.
    return -1;
}

void native_panel::show_message(int32_t kind) {
    // A job that waits for confirmation keeps its prompt: a message arriving meanwhile is dropped,
    // not postponed.
    if (job_waiting()) return;
    message_kind = kind;
    message_countdown = bulk_received_time;
}

void native_panel::queue_request(uint8_t dump, uint32_t value) {
    // One slot stays free so that equal read and write positions can only mean an empty queue. The
    // 32 slots therefore hold 31 requests, and a further one is dropped.
    if ((request_write + 1) % request_queue.size() == request_read) return;
    request_queue[request_write] = {dump, int32_t(value)};
    request_write = (request_write + 1) % request_queue.size();
}

void native_panel::drain_engine_events(native_engine& engine) {
    panel_event event;
    while (engine.panel_events.take(event)) {
        const uint32_t value = event.value_word();
        switch (event.kind) {
            case 0:
                show_message(1);
                break;
            case 1:
                show_message(2);
                break;
            case 2:
                message_value = uint8_t(value);
                show_message(3);
                break;
            case 3:
                // This starts a timer of its own instead of calling show_message, so it also runs
                // while a job waits for confirmation.
                received_timer = (value & 0xFF) == 0x49 ? checksum_received_time : bulk_received_time;
                break;
            case 4:
                // The low byte is the address and the next one the value: 0x0506 gives address 6
                // and value 5, which sets item 2, the performance channel, to 5 if its limits
                // allow.
                set_system_param(engine, value & 0xFF, value >> 8 & 0xFF);
                break;
            case 5:
            case 6:
                queue_request(event.kind == 5 ? 1 : 0, value);
                break;
            default:
                break;
        }
    }
}

void native_panel::set_system_param(native_engine& engine, uint32_t address, uint32_t value) {
    const int32_t item = system_param_item(address);
    if (item < 0) return;
    if (item == int32_t(setting_voice_map)) {
        // The voice map cannot be changed in performance mode, just as on the utility page.
        if (engine.performance_mode) return;
        value = value != 0 ? 1 : 0;
    }
    const page_param& u = utility_items[size_t(item)];
    // The value comes from outside the panel, so it is held to the same limits as an edit by key.
    settings[size_t(item)] = int16_t(std::clamp<int32_t>(int32_t(value), u.minimum, u.maximum));
    // The clamped setting is passed on, not the received value, so that panel and engine agree.
    if (item == int32_t(setting_performance_channel)) set_performance_channel(engine, settings[size_t(item)]);
    apply_settings(engine);
}

// The settings array is the panel's own copy, so a change to it reaches the engine only through
// this call. The performance channel is not included; whoever changes it must also call
// set_performance_channel.
void native_panel::apply_settings(native_engine& engine) {
    engine.ad_hold = settings[setting_ad_hold] != 0 ? 1 : 0;
    engine.eq_hold = settings[setting_eq_hold] != 0 ? 1 : 0;
    // The mutes belong here because the A/D mute setting overrides the A/D part of the mute state.
    carry_mute_state(engine);
    engine.receive_system_on = settings[setting_receive_system_on] != 0;
    engine.receive_sysex = settings[setting_receive_sysex] != 0;
    engine.device_number = settings[setting_device];
    engine.receive_bank_select = settings[setting_receive_bank_select] != 0;
    engine.voice_map_switch = settings[setting_voice_map] != 0 ? 1 : 0;
}

// The mute request: everything while all are muted, everything but the soloed part during a solo, else the mask.
void native_panel::carry_mute_state(native_engine& engine) const {
    // Works on copies, so mute_mask and ad_mute survive a solo or a full mute and apply again when
    // it ends.
    uint64_t parts = mute_mask;
    uint8_t ad = ad_mute;
    if (all_muted) {
        parts = all_parts;
        ad = both_ad_parts;
    } else if (solo_on && solo_part < first_ad_part) {
        // Soloing part 5 sets every bit except bit 5, and both A/D parts are muted as well.
        parts = ~(uint64_t(1) << (solo_part & 63));
        ad = both_ad_parts;
    } else if (solo_on) {
        parts = all_parts;
        // Soloing part 65 gives ~2 & 3 = 1: the first A/D part is muted and the second plays.
        ad = uint8_t(~(1u << (solo_part - first_ad_part)) & both_ad_parts);
    }
    // Tested last, so this setting silences the A/D parts even when one of them is soloed.
    if (settings[setting_ad_muted] == 1) ad = both_ad_parts;
    engine.mute_parts(parts, ad);
}

void set_performance_channel(native_engine& engine, int32_t channel) {
    engine.performance_channel = channel;
    // Outside performance mode the channel is only remembered, and the parts keep their own
    // receive channels.
    if (!engine.performance_mode) return;
    for (uint8_t p = 0; p < performance_part_count; ++p) send_xg(engine, 8, p, 0x04, uint8_t(channel));
}

void send_performance_mutes(native_engine& engine, uint8_t mask) {
    for (uint8_t k = 0; k < performance_part_count; ++k) {
        // The part-on flag is bit 0x40 of the byte shared with mono and detune, so the other bits
        // are kept. Mask 0x0D leaves only the second part playing.
        uint8_t& flags = engine.current_performance[performance_part_size * k + performance_part_byte::detune_mono_on];
        const bool plays = ((mask >> k) & 1) == 0;
        flags = uint8_t(plays ? flags | 0x40 : flags & ~0x40);
        send_xg(engine, 8, k, 0x35, plays ? 1 : 0);
    }
    engine.performance_edited = 1;
}

void native_panel::open_menu(uint8_t page) {
    // Saved only when leaving the top screen. Moving from one menu to another would otherwise
    // overwrite it with the 0 set on the next line.
    if (mode == 0) saved_address_view = address_view;
    address_view = 0;
    mode = 1;
    menu_page = page;
}

void native_panel::press_key(native_engine& engine, panel_key key) {
    // The flag uses up one whole key press, whichever key it is.
    if (swallow_key) {
        swallow_key = 0;
        return;
    }
    // In these message states the keys are locked, except that exit cancels a job in state 1. The
    // cancelled state 3 is itself in the locked range, so keys stay blocked until the state moves
    // on.
    if (mode == 5 && message_state <= 4) {
        if (key == panel_key::exit && message_state == 1) {
            message_state = 3;
            message_timer = cancelled_message_time;
        }
        return;
    }
    switch (key) {
        case panel_key::top:
            // The first press only returns to the top screen; the view changes on a press made
            // there, and an open address view is closed before that.
            if (mode != 0) {
                address_view = 0;
                mode = 0;
                // If the address view was open in performance mode, the bar view and cursor are
                // kept for the return.
                if (!(saved_address_view == 1 && engine.performance_mode)) {
                    bar_view = 0;
                    top_cursor = 0;
                }
            } else if (address_view) {
                address_view = 0;
            } else if (engine.performance_mode) {
                perf_top_view ^= 1;
            } else {
                // The view runs 0, 1, 2 and back to 0.
                top_view = uint8_t((top_view + 1) % 3);
            }
            break;
        case panel_key::part_menu:
            open_menu(engine.performance_mode ? 6 : 0);
            break;
        case panel_key::utility_menu:
            open_menu(1);
            break;
        case panel_key::effect_menu:
            open_menu(4);
            break;
        case panel_key::system_mode:
            mode = 4;
            // The choice starts at the mode now in force: 2 for performance mode, 1 when xg_mode
            // is 0, otherwise 0.
            system_mode_choice = engine.performance_mode ? 2 : engine.params.system.xg_mode == 0 ? 1 : 0;
            system_mode_pending = 0;
            break;
        case panel_key::eq:
            address_view = 0;
            mode = 2;
            edit_page = 12;
            // Page 4 is the menu that the effect key opens, although this key goes straight to the
            // edit page.
            edit_return_page = 4;
            break;
        case panel_key::mute:
            mute_key(engine);
            break;
        case panel_key::part_down:
        case panel_key::part_up:
            step_part(engine, key == panel_key::part_up ? 1 : -1);
            break;
        case panel_key::enter:
            enter_key(engine);
            break;
        case panel_key::cursor_left:
        case panel_key::cursor_right:
            step_cursor(engine, key == panel_key::cursor_right ? 1 : -1);
            break;
        case panel_key::exit:
            exit_key(engine.performance_mode != 0);
            break;
        case panel_key::value_down:
        case panel_key::value_up:
            step_value(engine, key == panel_key::value_up ? 1 : -1);
            break;
    }
}

bool native_panel::part_muted(int32_t p) const {
    // Parts 64 and 65 use bits 0 and 1 of ad_mute; part numbers must be below panel_part_count.
    return p < first_ad_part ? (mute_mask >> (p & 63) & 1) != 0 : (ad_mute >> ((p - first_ad_part) & 1) & 1) != 0;
}

void native_panel::set_part_muted(int32_t p, bool muted) {
    if (p < first_ad_part) {
        const uint64_t bit = uint64_t(1) << (p & 63);
        mute_mask = muted ? mute_mask | bit : mute_mask & ~bit;
    } else {
        const uint8_t bit = uint8_t(1u << ((p - first_ad_part) & 1));
        ad_mute = uint8_t(muted ? ad_mute | bit : ad_mute & ~bit);
    }
}

// Pressing the key on a part mutes it, pressing it again on the same part solos it, and once more ends the solo.
void native_panel::mute_key(native_engine& engine) {
    if (mode != 0) return;
    const bool performance = engine.performance_mode != 0;
    if (!performance) address_view = 0;
    // With the performance as a whole in view, the key ends a running solo or else toggles the
    // mute of everything.
    if (performance && perf_part_view == 0) {
        if (solo_on) {
            solo_on = 0;
            last_muted_part = -1;
        } else {
            all_muted ^= 1;
        }
        carry_mute_state(engine);
    } else {
        const int32_t p = std::clamp(selected_part, 0, panel_part_count - 1);
        // From a full mute, the key goes straight to a solo of the selected part. Its own mute is
        // cleared so that it still sounds when the solo ends.
        if (all_muted) {
            all_muted = 0;
            solo_on = 1;
            solo_part = last_muted_part = p;
            set_part_muted(p, false);
        } else if (solo_on && p == solo_part) {
            solo_on = 0;
            // Forgetting the part makes the next press start again with a mute. On part 3, the
            // presses set bit 3, then clear it and solo, then end the solo.
            last_muted_part = -1;
        } else if (solo_on) {
            // Pressing the key on another part moves the solo there instead of ending it.
            solo_part = p;
            set_part_muted(p, false);
        } else if (p == last_muted_part) {
            solo_on = 1;
            solo_part = p;
            set_part_muted(p, false);
        } else {
            // On a part muted earlier, this press lifts the mute; because the part is remembered,
            // the next press still solos it.
            set_part_muted(p, !part_muted(p));
            last_muted_part = p;
        }
        carry_mute_state(engine);
        // In multi mode the engine's mute request is enough; a performance also keeps part-on
        // flags, which are updated below.
        if (!performance) return;
    }
    uint8_t mask = uint8_t(mute_mask & 0x0F);
    if (all_muted) {
        mask = 0x0F;
    } else if (solo_on) {
        // A solo of part 2 gives 0x0F & ~4 = 0x0B, which leaves only that part on.
        mask = uint8_t(0x0F & ~(1u << (solo_part & 31)));
    }
    send_performance_mutes(engine, mask);
}

// On the part edit pages a bar shows the item under the cursor of every part, scaled into the bar's range.
int32_t native_panel::edit_bar_value(const native_engine& engine, int32_t c) const {
    if (edit_page > 4 || c >= part_count) return 0;
    const std::span<const page_param> table = page_table(edit_page, engine.performance_mode != 0);
    const page_param& item = table[std::min<size_t>(edit_items[edit_page], table.size() - 1)];
    const int32_t byte = part_item_byte(engine.params.parts[size_t(c)], item);
    const int32_t lo = item.minimum, hi = item.maximum;
    // Each 5 units above the minimum raise the bar by 16, so 15 units give 48.
    if (item.kind == 10 || item.kind == 11) return uint8_t(((byte - lo) / 5) * 16);
    // A byte of 5 gives a bar of 40; bytes of 64 and up, which item_value shows as -1, give an
    // empty bar.
    if (item.kind == 4) return byte < 64 ? (byte * 8) & 0x78 : 0;
    // Dividing by the number of values keeps the maximum below 128. With limits 40 and 88, a byte
    // of 64 gives 24 * 128 / 49 = 62 and the maximum gives 125.
    return ((byte - lo) * 128) / (hi - lo + 1);
}

int32_t native_panel::bar_value(const native_engine& engine, int32_t c) const {
    if (c < 0 || c >= panel_part_count) return 0;
    if (mode == 2) return edit_bar_value(engine, c);
    if (mode != 0) return 0;
    const size_t view = std::min<size_t>(bar_view, 7);
    if (engine.performance_mode) {
        if (c >= performance_part_count) return 0;
        // The table has seven views, so view 7 shows the same byte as view 6.
        return engine
            .current_performance[performance_part_size * size_t(c) + performance_view_bytes[std::min<size_t>(view, 6)]];
    }
    const std::array<uint8_t, 118>& effect1 = engine.params.effect1;
    // When the variation effect is not a system effect, it has no send levels: the column of the
    // one part it is assigned to is full and the others are empty. This comes before the A/D
    // branch so that it covers those columns too.
    if (view == 6 && effect1[0x5A] != 1) return c == effect1[0x5B] ? 127 : 0;
    if (c >= first_ad_part) {
        const size_t k = size_t(c - first_ad_part);
        return view == 6 ? engine.ad_parts[k].variation_send : ad_bar_value(engine, k, uint8_t(view));
    }
    // View 7 has no entry of its own and falls back to entry 0.
    return engine.params.parts[size_t(c)].bytes[bar_view_bytes[view == 7 ? 0 : view]];
}

}  // namespace smu2000
