// The address view of the edit pages: the message that the edited item's edit sends, as the snapshot carries it.
#include <algorithm>
#include <array>
#include <initializer_list>

#include "synth/mu2000/engine/native_engine.hpp"
#include "synth/mu2000/panel/effect_edits.hpp"
#include "synth/mu2000/panel/native_panel.hpp"
#include "synth/mu2000/panel/panel_edits.hpp"
#include "synth/mu2000/sysex/performance.hpp"

namespace smu2000 {
namespace {

constexpr uint8_t performance_high = 0x0B;
constexpr uint8_t performance_part_high = 9;
constexpr uint8_t display_kind_seven = 7;
// Subtracted from an offset in the performance record to get the address low: offset 175 is shown
// as 39.
constexpr size_t performance_effects_base = 136;
constexpr size_t performance_common_base = 144;
constexpr uint8_t setting_voice_map = 17;

// The utility items that are native system parameters, with their address low.
struct system_item {
    uint8_t item;
    uint8_t low;
};
// Items are positions in the utility list, not in address order. An item not listed here, apart
// from item 0, which is handled on its own, has no message and leaves the preview empty.
constexpr std::array<system_item, 12> system_items = {{
    {7, 0}, {8, 1}, {9, 2}, {10, 3}, {12, 4}, {14, 5}, {2, 6}, {13, 8}, {15, 9}, {17, 18}, {18, 20}, {19, 21},
}};

// The fields of the preview: address, four data bytes, their count and the two flags.
struct preview {
    // Refers to the snapshot's own array, so the setters write straight into it and the object
    // must not outlive the snapshot.
    std::array<uint8_t, 10>& bytes;

    void address(uint8_t high, uint8_t mid, uint8_t low) {
        bytes[0] = high;
        bytes[1] = mid;
        bytes[2] = low;
    }
    // Stores up to four values from byte 3 on and their count in byte 7: {5, 3} sets bytes 3 and 4
    // and a count of 2. Each value is cut to its low eight bits, so callers split or replace wider
    // and negative values first.
    void data(std::initializer_list<int32_t> values) {
        uint8_t n = 0;
        for (int32_t v : values) {
            if (n == 4) break;
            bytes[size_t(3 + n++)] = uint8_t(v);
        }
        bytes[7] = n;
    }
    void performance() { bytes[8] = 1; }
    void system() { bytes[9] = 1; }
};

uint8_t performance_part_low(const page_param& item) {
    if (item.kind == detune_kind) return 18;
    if (item.kind == display_kind_seven) return 24;
    const int32_t i = perf_part_index(item.group, item.number);
    // Turns the item's index into its address low, stepping over 9 and 24: 8 stays 8, 9 becomes
    // 10, 22 becomes 23 and 23 becomes 25. Low 24 is the one given to kind 7 above.
    return uint8_t(i < 9 ? i : i <= 22 ? i + 1 : i + 2);
}

}  // namespace

void native_panel::fill_sysex_preview(const native_engine& engine, panel_snapshot& out) const {
    // Cleared before any test, so that each early return below leaves a data count of 0 and
    // nothing from the last item.
    out.sysex_preview = {};
    if (mode != 2 || !address_view) return;
    preview p{out.sysex_preview};
    const uint8_t b = edit_items[std::min<size_t>(edit_page, edit_items.size() - 1)];
    const bool performance = engine.performance_mode != 0;
    const int32_t v = item_value(engine);
    if (edit_page <= 4) {
        const page_param& item = cursor_item(page_table(edit_page, performance), b);
        // In performance mode the edit goes to the part's record in the performance, which has its
        // own address numbering; otherwise it goes to the multi part itself.
        if (performance) {
            p.performance();
            p.address(performance_part_high, uint8_t(selected_part), performance_part_low(item));
        } else {
            p.address(item.group, uint8_t(selected_part), item.number);
        }
        // Detune is sent as two nibbles, high one first: 130 gives 8 and 2.
        if (item.kind == detune_kind) {
            p.data({v >> 4, v & 0x0F});
        } else {
            // A value below zero has no data byte of its own and is sent as 127.
            p.data({v < 0 ? 127 : v});
        }
        return;
    }
    switch (edit_page) {
        case 5: {
            const int32_t mode_of_part = selected_part < part_count ? engine.params.parts[size_t(selected_part)].part_mode() : 0;
            // Only part modes from 2 up have a drum setup to address: mode 2 gives high 0x30, mode
            // 3 gives 0x31. Parts beyond the multi parts count as mode 0 and show nothing.
            if (mode_of_part < 2) return;
            p.address(uint8_t(0x30 | (mode_of_part - 2)), uint8_t(drum_note), cursor_item(page_table(5, performance), b).number);
            p.data({v});
            return;
        }
        case 6: {
            if (b == 0) {
                p.address(0, 0, 0);
                // Item 0 is sent as four nibbles, highest first: 1024 (0x400) gives 0, 4, 0, 0.
                p.data({v >> 12 & 0x0F, v >> 8 & 0x0F, v >> 4 & 0x0F, v & 0x0F});
                return;
            }
            if (b == setting_voice_map && performance) return;
            const auto* found = std::ranges::find_if(system_items, [b](const system_item& s) { return s.item == b; });
            if (found == system_items.end()) return;
            p.system();
            p.address(0, 0, found->low);
            // The voice map's value comes from the engine's own switch, not from item_value.
            p.data({b == setting_voice_map ? engine.voice_map_switch : v});
            return;
        }
        case 8:
        case 9:
        case 10:
        case 11:
            fill_effect_preview(engine, out);
            return;
        case 12:
            if (b == 0) return;
            // Four addresses lie between neighbouring items: item 1 gives low 1, item 2 gives 5
            // and item 5 gives 17. Item 0 has no message.
            p.address(2, 0x40, uint8_t(4 * std::min<int32_t>(b, 5) - 3));
            p.data({v});
            return;
        case 13: {
            if (b == 0) return;
            p.performance();
            p.address(performance_high, 0, uint8_t(cursor_item(page_table(13, performance), b).number - performance_common_base));
            p.data({v});
            return;
        }
        default:
            return;
    }
}

// Called for pages 8 to 11, after the preview has been cleared. The cursor runs over three
// stretches: item 0 is the effect type, items 1 to counted.count are its parameters, and those
// after are the common parameters.
void native_panel::fill_effect_preview(const native_engine& engine, panel_snapshot& out) const {
    preview p{out.sysex_preview};
    const uint8_t b = edit_items[edit_page];
    const int32_t position = effect_position(edit_page, edit_block);
    const counted_effect_params counted = count_effect_params(engine, edit_page, edit_block);
    const std::span<const common_param> extras = page_extras(engine, edit_page);
    const bool is_param = b >= 1 && b <= counted.count;
    const int32_t number = is_param ? counted.list[size_t(b - 1)]->number : 0;
    // In performance mode the effect settings are part of the record, so the address and the data
    // both come from one offset in it, and the bytes are shown as stored.
    if (engine.performance_mode) {
        size_t at = 0;
        bool two = false;
        if (b == 0) {
            at = performance_type_offset(position);
            two = true;
        } else if (is_param) {
            at = performance_param_offset(position, number);
            two = performance_param_two_byte(position);
        } else if (!extras.empty()) {
            // Counts from the first item after the parameters and is held to the last common
            // parameter: with 10 parameters, item 11 is entry 0.
            const size_t e = size_t(std::min<int32_t>(b - counted.count - 1, int32_t(extras.size()) - 1));
            at = performance_extra_offset(position, int32_t(extras[e].code));
        }
        const performance_record& r = engine.current_performance;
        const auto byte_at = [&r](size_t i) { return i < r.size() ? r[i] : 0; };
        p.performance();
        p.address(performance_high, 0, uint8_t(at - performance_effects_base));
        if (two) {
            p.data({byte_at(at), byte_at(at + 1)});
        } else {
            p.data({byte_at(at)});
        }
        return;
    }
    const bool insertion = edit_page == insertion_page;
    const uint8_t high = insertion ? 3 : 2;
    // Insertion blocks start at position 3, which becomes mid 0; the other effects share mid 1.
    const uint8_t mid = uint8_t(insertion ? position - 3 : 1);
    if (b == 0) {
        const std::array<uint8_t, 2> type = page_type(engine, edit_page, edit_block);
        p.address(high, mid, effect_param_low(position, 0, false));
        p.data({type[0], type[1]});
        return;
    }
    const int32_t v = effect_item_value(engine, b - 1);
    if (is_param) {
        // On page 10 the parameters up to number 10 take two data bytes even when the counted list
        // doesn't say so.
        const bool two = counted.two_byte || (edit_page == 10 && number <= 10);
        p.address(high, mid, effect_param_low(position, number, counted.two_byte));
        if (two) {
            // Two-byte values are split into seven-bit halves, high one first: 300 gives 2 and 44.
            p.data({(v >> 7) & 0x7F, v & 0x7F});
        } else {
            p.data({v});
        }
        return;
    }
    if (extras.empty()) return;
    const common_param& extra = extras[size_t(std::min<int32_t>(b - counted.count - 1, int32_t(extras.size()) - 1))];
    // The mask strips the 0x100 mark from the code and leaves the address low: 0x156 gives 0x56.
    p.address(high, mid, uint8_t(extra.code & 0x7F));
    p.data({v});
}

}  // namespace smu2000
