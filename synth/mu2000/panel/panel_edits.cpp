/*
 * Reads and changes the item under the cursor on an edit page. item_value chooses the source by
 * page and cursor: part bytes, a drum setup or its ROM default, the panel's settings, the effect
 * and EQ state, or the current performance. edit_item starts from that value, adds the step and
 * clamps it to the item's limits. The result goes out as an XG parameter message, or is written
 * straight into the settings or the performance record. In performance mode, edits of the
 * performance's own parts and of the EQ are also copied into current_performance, with
 * performance_edited set.
 */
#include "synth/mu2000/panel/panel_edits.hpp"

#include <algorithm>
#include <array>

#include "synth/mu2000/engine/native_engine.hpp"
#include "synth/mu2000/notes/drum_notes.hpp"
#include "synth/mu2000/panel/effect_edits.hpp"
#include "synth/mu2000/panel/native_panel.hpp"
#include "synth/mu2000/parameters/xg_param_map.hpp"

namespace smu2000 {
namespace {

// Items of this kind read a byte of 64 or more as -1, and an edit that lands on -1 is sent as 127.
constexpr uint8_t signed_part_kind = 4;
constexpr size_t setting_performance_channel = 2;
constexpr size_t setting_voice_map = 17;
constexpr int32_t lowest_eq_gain = 52;
constexpr int32_t highest_eq_gain = 76;
constexpr int32_t last_eq_type = 4;
// Offsets into the program ROM: a table with one 4-byte pointer per kit, the base that a note's
// 16-bit word is added to, and the record used when a note has none.
constexpr int64_t drum_kit_pointers = 2695760;
constexpr int64_t drum_note_records = 2637264;
constexpr int64_t default_drum_record = 2052876;
// A kit pointer outside these bounds is treated as if the kit had no note records.
constexpr uint32_t kit_pointer_low = 0x200000;
constexpr uint32_t kit_pointer_high = 0x2FFFF0;
constexpr size_t drum_kit_byte = 0x8C;
constexpr size_t part_on_mono_byte = performance_part_byte::detune_mono_on;
constexpr uint8_t mono_bit = 0x20;

// Parameter numbers that are also the index of their byte in the part's record; part_item_byte
// must not index with a number from the gaps.
bool in_part_record(uint32_t a) {
    return a <= 0x28 || (a >= 0x30 && a <= 0x3F) || (a >= 0x41 && a <= 0x6E) || (a >= 0x72 && a <= 0x77);
}


// The span points into the caller's braced list, which lives only until the end of the calling
// statement.
void send_xg(native_engine& engine, uint8_t high, uint8_t mid, uint8_t low, std::initializer_list<uint8_t> data) {
    engine.send_xg_param(high, mid, low, std::span<const uint8_t>(data.begin(), data.size()));
}

// A part page edit in performance mode, mirrored into the performance part's record.
void mirror_part_edit(native_engine& engine, int32_t part, const page_param& item, int32_t v) {
    engine.performance_edited = 1;
    // The part must be below performance_part_count, which edit_item checks before it calls.
    uint8_t* record = engine.current_performance.data() + size_t(part) * performance_part_size;
    // Mono is one bit of a byte that also holds the detune's high nibble and the part-on flag, so
    // only that bit may change.
    if (item.number == 0x05) {
        record[part_on_mono_byte] = uint8_t(v != 0 ? record[part_on_mono_byte] | mono_bit
                                                   : record[part_on_mono_byte] & ~mono_bit);
    } else if (item.kind == detune_kind) {
        // Detune 0x85 puts 8 into the low nibble of the shared byte, keeping its flag bits, and 5
        // into detune_low.
        record[part_on_mono_byte] = uint8_t((record[part_on_mono_byte] & 0xF0) | ((v >> 4) & 0x0F));
        record[performance_part_byte::detune_low] = uint8_t(v & 0x0F);
    } else {
        // An index outside the part's record means that there is no byte to mirror into, and
        // nothing is written.
        const int32_t at = perf_part_index(item.group, item.number);
        if (at >= 0 && size_t(at) < performance_part_size) record[at] = uint8_t(v);
    }
}

}  // namespace

const page_param& cursor_item(std::span<const page_param> table, uint8_t cursor) {
    // The table must not be empty: size() - 1 would wrap around and the limit would no longer
    // hold.
    return table[std::min<size_t>(cursor, table.size() - 1)];
}

int32_t master_tune(const native_engine& engine) {
    const std::array<uint8_t, 4>& n = engine.params.system.master_tune;
    // The nibbles 0, 4, 1, 2 give 0x0412, which is 1042.
    return (n[0] & 0x0F) << 12 | (n[1] & 0x0F) << 8 | uint8_t(n[2] << 4) | (n[3] & 0x0F);
}

int32_t part_item_byte(const part_params& part, const page_param& item) {
    const uint32_t a = item.number;
    // The kind is tested before the address, because the detune needs two bytes: 8 in byte 0x09
    // and 5 in byte 0x0A give 0x85.
    if (item.kind == detune_kind) return uint8_t(part.bytes[0x09] << 4 | (part.bytes[0x0A] & 0x0F));
    if (item.group == 8 && in_part_record(a)) return part.bytes[a];
    if (item.group == 0x0A && a == 0x20) return part.bytes[part_byte::high_pass_offset];
    return part.bytes[0];
}

// Finds the value a drum parameter has without a drum setup: the part's kit selects a ROM pointer,
// the note selects a word behind it, and that word leads to the note's record. For kit 3 and note
// 36, the pointer is read 12 bytes into the table and the word 72 bytes after the pointer.
int32_t native_engine::drum_default_param(int32_t part, int32_t note, uint32_t low) const {
    const int32_t slot = drum_setup_slot(low);
    if (slot < 0) return 0;
    if (slot > 22) return 64;
    const native_fx::program_rom rom = rom_bytes();
    const uint8_t kit = params.parts[size_t(std::clamp(part, 0, part_count - 1))].bytes[drum_kit_byte];
    const uint32_t pointer = rom.u32(drum_kit_pointers + 4 * int64_t(kit));
    int64_t record = -1;
    if (pointer >= kit_pointer_low && pointer <= kit_pointer_high) {
        const uint16_t word = rom.u16(int64_t(pointer) + 2 * (note & 0x7F));
        // 0xFFFF marks a note without a record, so record stays -1.
        if (word != 0xFFFF) record = drum_note_records + word;
    }
    // Just these slots are read from the note's record; with a record present, the others end at
    // the constant 64 below.
    const bool from_note = record >= 0 && ((slot >= 2 && slot <= 10) || (slot >= 16 && slot <= 19) || slot >= 21);
    if (from_note) return rom.u8(record + slot);
    if (record < 0 && slot <= 10) return rom.u8(default_drum_record + slot);
    // 12 and 54 are reached only without a record, since slots 18 and 19 otherwise come from it.
    return slot == 18 ? 12 : slot == 19 ? 54 : 64;
}

int32_t native_panel::item_value(const native_engine& engine) const {
    const uint8_t b = edit_items[std::min<size_t>(edit_page, edit_items.size() - 1)];
    const bool performance = engine.performance_mode != 0;
    const int32_t p = selected_part;
    switch (edit_page) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4: {
            if (p >= part_count) return -1;
            const page_param& item = cursor_item(page_table(edit_page, performance), b);
            const int32_t byte = part_item_byte(engine.params.parts[size_t(p)], item);
            return item.kind == signed_part_kind && byte >= 64 ? -1 : byte;
        }
        case 5: {
            if (p >= part_count) return 0;
            const page_param& item = cursor_item(page_table(5, performance), b);
            // Part modes 2 to 5 select drum setups 0 to 3. A lower mode has no setup, so the ROM
            // default is shown instead.
            const int32_t s = engine.params.parts[size_t(p)].part_mode() - 2;
            if (s < 0) return engine.drum_default_param(p, drum_note, item.number);
            const int32_t slot = drum_setup_slot(item.number);
            if (!is_drum_key(drum_note) || s > 3 || slot < 0) return 0;
            return engine.drum_setups[size_t(s)][size_t(drum_note - first_drum_key)][size_t(slot)];
        }
        case 6:
            if (b == 0) return master_tune(engine);
            // In performance mode the voice map reads as a fixed 2 whatever is stored, and
            // edit_item refuses to change it.
            if (b == setting_voice_map && performance) return 2;
            return settings[std::min<size_t>(b, settings.size() - 1)];
        case 8:
        case 9:
        case 10:
        case 11:
            if (b == 0) return page_type_position(engine, edit_page, edit_block);
            // The index passed here counts from the first item after the type, while
            // edit_effect_item takes the cursor itself.
            return effect_item_value(engine, b - 1);
        case 12:
            if (b == 0) return performance ? engine.current_performance[performance_byte::eq_type] : engine.eq_settings.type;
            // Cursor positions 1 to 5 are bands 0 to 4; a higher one stays on the last band.
            return engine.eq_settings.bands[size_t(std::min<int32_t>(b, 5) - 1)].gain;
        case 13:
            if (b == 0) return 0;
            return engine.current_performance[cursor_item(page_table(13, performance), b).number];
        default:
            return 0;
    }
}

void native_panel::edit_item(native_engine& engine, int32_t step) {
    const uint8_t b = edit_items[std::min<size_t>(edit_page, edit_items.size() - 1)];
    const bool performance = engine.performance_mode != 0;
    const int32_t p = selected_part;
    if (edit_page <= 4) {
        if (p >= part_count) return;
        const page_param& item = cursor_item(page_table(edit_page, performance), b);
        // Working from item_value rather than the raw byte lets a signed item step between 0 and
        // -1.
        const int32_t v = std::clamp(item_value(engine) + step, int32_t(item.minimum), int32_t(item.maximum));
        if (item.kind == detune_kind) {
            send_xg(engine, 8, uint8_t(p), 0x09, {uint8_t(v >> 4), uint8_t(v & 0x0F)});
        } else {
            send_xg(engine, item.group, uint8_t(p), item.number, {uint8_t(v < 0 ? 127 : v)});
        }
        if (performance && p < performance_part_count) mirror_part_edit(engine, p, item, v);
        return;
    }
    switch (edit_page) {
        case 5: {
            const int32_t mode_of_part = p < part_count ? engine.params.parts[size_t(p)].part_mode() : 0;
            // Without a drum setup there is nothing to edit. Setting swallow_key makes the next
            // press_key call clear the flag and do nothing else.
            if (mode_of_part < 2) {
                swallow_key = 1;
                return;
            }
            const page_param& item = cursor_item(page_table(5, performance), b);
            const int32_t v = std::clamp(item_value(engine) + step, int32_t(item.minimum), int32_t(item.maximum));
            // The setup is part of the address: part mode 3 sends to 0x31.
            send_xg(engine, uint8_t(0x30 | (mode_of_part - 2)), uint8_t(drum_note), item.number, {uint8_t(v)});
            return;
        }
        case 6: {
            if (b == setting_voice_map && performance) return;
            const page_param& item = utility_items[std::min<size_t>(b, utility_items.size() - 1)];
            const int32_t v = std::clamp(item_value(engine) + step, int32_t(item.minimum), int32_t(item.maximum));
            // Master tune is kept by the engine and not in settings, so it is sent as four
            // nibbles: 0x0412 goes out as 0, 4, 1, 2.
            if (b == 0) {
                send_xg(engine, 0, 0, 0,
                        {uint8_t(v >> 12 & 0x0F), uint8_t(v >> 8 & 0x0F), uint8_t(v >> 4 & 0x0F), uint8_t(v & 0x0F)});
                return;
            }
            settings[b] = int16_t(v);
            apply_settings(engine);
            // apply_settings does not carry the channel to the engine, so it needs its own call.
            if (b == setting_performance_channel) set_performance_channel(engine, v);
            return;
        }
        case 8:
        case 9:
        case 10:
        case 11:
            edit_effect_item(engine, b, step);
            return;
        case 12:
            edit_eq_item(engine, b, step);
            return;
        case 13: {
            if (b == 0) return;
            const page_param& item = cursor_item(page_table(13, performance), b);
            uint8_t& byte = engine.current_performance[item.number];
            // This page edits the performance record itself, so the change takes effect through
            // apply_performance rather than a single parameter message.
            byte = uint8_t(std::clamp(byte + step, int32_t(item.minimum), int32_t(item.maximum)));
            engine.performance_edited = 1;
            apply_performance(engine);
            return;
        }
        default:
            return;
    }
}

void native_panel::edit_eq_item(native_engine& engine, uint8_t b, int32_t step) {
    const bool performance = engine.performance_mode != 0;
    if (b == 0) {
        const int32_t t = item_value(engine);
        const int32_t n = std::clamp(t + step, 0, last_eq_type);
        // At either end of the range nothing is sent, so band gains edited by hand are not
        // overwritten by the preset.
        if (n == t) return;
        // The preset is sent from address 1 onwards, so the type is set directly.
        engine.eq_settings.type = uint8_t(n);
        const auto preset = std::span<const uint8_t>(engine.eq_type_presets).subspan(size_t(n) * eq_preset_size,
                                                                                      eq_preset_size);
        engine.send_xg_param(2, 0x40, 1, preset);
        if (performance) {
            engine.current_performance[performance_byte::eq_type] = uint8_t(n);
            for (size_t band = 0; band < 5; ++band) {
                // A preset holds four bytes per band with the gain first, so the gains are at 0,
                // 4, 8, 12 and 16.
                engine.current_performance[performance_byte::eq_gains + band] = preset[4 * band];
            }
            engine.performance_edited = 1;
        }
        return;
    }
    const size_t band = size_t(std::min<int32_t>(b, 5) - 1);
    const int32_t v = std::clamp(engine.eq_settings.bands[band].gain + step, lowest_eq_gain, highest_eq_gain);
    // The gain addresses are 1, 5, 9, 13 and 17; band index 2 gives 4 * 3 - 3 = 9.
    send_xg(engine, 2, 0x40, uint8_t(4 * (band + 1) - 3), {uint8_t(v)});
    if (performance) {
        engine.current_performance[performance_byte::eq_gains + band] = uint8_t(v);
        engine.performance_edited = 1;
    }
}

}  // namespace smu2000
