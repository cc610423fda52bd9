/*
 * Maps the items of the effect pages to the engine's effect parameters, and steps them. A page and
 * block become an effect position, the block's current type selects a parameter list, and an item
 * number then runs through the type, the counted parameters and the page's extras. Reading and
 * editing both count the items with count_effect_params, which keeps the displayed item and the
 * edited one the same. In performance mode an edit is written to the performance buffer first and
 * then sent to the engine, so both hold it.
 */
#include "synth/mu2000/panel/effect_edits.hpp"

#include <algorithm>

#include "synth/mu2000/engine/native_engine.hpp"
#include "synth/mu2000/panel/native_panel.hpp"

namespace smu2000 {
namespace {

constexpr int32_t reverb_position = 0;
constexpr int32_t chorus_position = 1;
constexpr int32_t variation_position = 2;
constexpr int32_t first_insertion_position = 3;
// Ids from 256 on are extras, and the id minus 256 is the low byte of the XG address: 256 + 0x57 =
// 343 is the variation pan.
constexpr int32_t extra_base = 256;
constexpr uint32_t chorus_apply_latency = 130;
// Longer data is cut to this many bytes before it is sent.
constexpr size_t max_effect_data = 58;

constexpr uint8_t reverb_return_low = 0x0C;
constexpr uint8_t chorus_return_low = 0x2C;
constexpr uint8_t chorus_pan_low = 0x2D;
constexpr uint8_t variation_pan_low = 0x57;
constexpr uint8_t variation_reverb_send_low = 0x58;
constexpr uint8_t variation_chorus_send_low = 0x59;
constexpr uint8_t variation_connection_low = 0x5A;
constexpr uint8_t variation_part_low = 0x5B;
constexpr uint8_t insertion_part_low = 0x0C;

// The kinds of extras that name a part (127 off, shown before part 1), and the one the panel alone keeps.
constexpr uint32_t panel_only_kind = 0;
// These two kinds are stepped through step_part_extra, since a plain clamp would put off (127)
// above the last part instead of below the first.
constexpr uint32_t insertion_part_kind = 3;
constexpr uint32_t variation_part_kind = 4;

// The first insertion has a member of its own, and positions 4-6 are elements 0-2 of
// insertion_blocks. Reverb and chorus must not be asked for here, because a lower position would
// be clamped to the first of those elements.
const effect_block_params& block_params(const native_engine& engine, int32_t position) {
    if (position == variation_position) return engine.variation_params;
    if (position == first_insertion_position) return engine.insertion1_params;
    return engine.insertion_blocks[size_t(std::clamp(position - first_insertion_position - 1, 0, 2))].params;
}

// Insertion blocks choose from the same parameter groups as the variation block, so pages 10 and
// 11 share the last return.
std::span<const native_fx::effect_param_group> page_groups(const native_engine& engine, int32_t page) {
    if (page == 8) return engine.dump_values.reverb_param_groups;
    if (page == 9) return engine.dump_values.chorus_param_groups;
    return engine.dump_values.variation_param_groups;
}

// An offset past the end of the buffer reads as 0, and store_performance_byte drops a write there.
uint8_t performance_byte_at(const native_engine& engine, size_t offset) {
    return offset < engine.current_performance.size() ? engine.current_performance[offset] : 0;
}

void store_performance_byte(native_engine& engine, size_t offset, uint8_t value) {
    if (offset < engine.current_performance.size()) engine.current_performance[offset] = value;
    engine.performance_edited = 1;
}

// A part-number extra moved by a step: off (127) sits below part 1, the range's 0.
int32_t step_part_extra(int32_t current, int32_t step, const common_param& extra) {
    // The value is shifted up by one so that off becomes 0 and part 1 becomes 1. From 127 a step
    // of 1 gives 1, which is returned as 0 (part 1); from 0 a step of -1 gives 0, which is
    // returned as 127. The extra's minimum and maximum apply to the shifted value.
    const int32_t r = current < 127 ? current + step + 1 : step;
    const int32_t w = std::clamp(r, int32_t(extra.minimum), int32_t(extra.maximum));
    return w == 0 ? 127 : w - 1;
}

}  // namespace

int32_t effect_position(int32_t page, int32_t block) {
    // Only the insertion page looks at the block; pages 8-10 give 0-2 whatever it is.
    if (page < insertion_page) return std::clamp(page - first_effect_page, 0, variation_position);
    return first_insertion_position + std::clamp(block, 0, 3);
}

std::array<uint8_t, 2> page_type(const native_engine& engine, int32_t page, int32_t block) {
    if (page == 8) return {engine.reverb_type.msb, engine.reverb_type.lsb};
    if (page == 9) return {engine.chorus_type.msb, engine.chorus_type.lsb};
    const effect_block_params& p = block_params(engine, effect_position(page, block));
    return {p.msb, p.lsb};
}

effect_param_lookup page_effect_params(const native_engine& engine, int32_t page, int32_t block) {
    const std::array<uint8_t, 2> type = page_type(engine, page, block);
    // The lookup key joins the two 7-bit halves of the type: MSB 1 and LSB 2 give 1 * 128 + 2 =
    // 130.
    return find_effect_params(page_groups(engine, page), uint32_t(type[0]) << 7 | type[1]);
}

// The result holds pointers into the engine's descriptor tables, so it must not outlive them. The
// list keeps the order of the descriptors, and an index into it is a row on the page, not a
// parameter number; callers take the number from the descriptor.
counted_effect_params count_effect_params(const native_engine& engine, int32_t page, int32_t block) {
    const effect_param_lookup found = page_effect_params(engine, page, block);
    const bool block_page = page == 10 || page == insertion_page;
    counted_effect_params counted;
    counted.two_byte = found.group != nullptr && found.group->two_byte;
    for (const native_fx::effect_param_descriptor& d : found.descriptors) {
        // The array has 16 places, and further descriptors are ignored.
        if (counted.count == int32_t(counted.list.size())) break;
        // The performance buffer has places for these parameters only, so the others are not
        // offered while a performance is edited.
        if (engine.performance_mode && !(d.number < 6 || (block_page && d.number == 10))) continue;
        counted.list[size_t(counted.count++)] = &d;
    }
    return counted;
}

std::span<const common_param> page_extras(const native_engine& engine, int32_t page) {
    if (page == 8) return reverb_commons();
    if (page == 9) return chorus_commons();
    // The variation block has two lists of extras, and the connection byte is read on each call,
    // so a change of connection changes the items at once.
    if (page == 10) return variation_commons(engine.params.effect1[variation_connection_low] == 1);
    return insertion_commons();
}

std::span<const catalog_entry> page_type_list(const native_engine& engine, int32_t page) {
    const effect_type_catalog* catalog = engine.view.catalog();
    // Without a catalog the list is empty, and edit_effect_item then leaves the type alone.
    if (catalog == nullptr) return {};
    if (page == 8) return catalog->reverb;
    if (page == 9) return catalog->chorus;
    return catalog->variation;
}

int32_t page_type_position(const native_engine& engine, int32_t page, int32_t block) {
    const std::span<const catalog_entry> list = page_type_list(engine, page);
    const std::array<uint8_t, 2> type = page_type(engine, page, block);
    const auto at = std::ranges::find_if(list, [&](const catalog_entry& e) { return e.msb == type[0] && e.lsb == type[1]; });
    // An unlisted type counts as position 0, so a step from it starts at the beginning of the
    // list.
    return at == list.end() ? 0 : int32_t(at - list.begin());
}

size_t performance_type_offset(int32_t position) {
    constexpr std::array<size_t, 4> offsets = {168, 177, 187, 214};
    // The first four positions have offsets of their own; all later ones get 229.
    return position <= first_insertion_position ? offsets[size_t(std::max(position, 0))] : 229;
}

// Reverb and chorus parameters take one byte each after the type, variation and insertion
// parameters two. Variation parameter 3 is at 187 + 6 = 193, and parameter 10 follows directly on
// parameter 5 (197-198) at 199. The offsets fit only the numbers that count_effect_params lets
// through in performance mode.
size_t performance_param_offset(int32_t position, int32_t number) {
    if (position == reverb_position) return size_t(169 + number);
    if (position == chorus_position) return size_t(178 + number);
    if (position == variation_position) return number == 10 ? 199 : size_t(187 + 2 * number);
    return performance_type_offset(position) + (number == 10 ? 12 : size_t(2 * number));
}

// The extras are told apart by their XG address low. An id that is not named falls to the last
// offset of its block, such as 205 for the variation block.
size_t performance_extra_offset(int32_t position, int32_t id) {
    const int32_t low = id - extra_base;
    if (position == reverb_position) return 176;
    if (position == chorus_position) return low == chorus_pan_low ? 185 : 186;
    if (position == variation_position) {
        switch (low) {
            case variation_pan_low:
                return 202;
            case variation_reverb_send_low:
                return 203;
            case variation_chorus_send_low:
                return 204;
            case variation_connection_low:
                return 206;
            case variation_part_low:
                return 207;
            default:
                return 205;
        }
    }
    return performance_type_offset(position) + (low == insertion_part_low ? 14 : 13);
}

bool performance_param_two_byte(int32_t position) {
    return position >= variation_position;
}

uint8_t effect_param_low(int32_t position, int32_t id, bool two_byte) {
    if (id >= extra_base) return uint8_t((id - extra_base) & 0x7F);
    // All insertion blocks use the same low addresses and differ only in the middle byte, so their
    // positions fold into one kind.
    const int32_t kind = std::min(position, first_insertion_position);
    if (id == 0) {
        constexpr std::array<uint8_t, 4> type_lows = {0x00, 0x20, 0x40, 0x00};
        return type_lows[size_t(std::max(kind, 0))];
    }
    if (id <= 10) {
        switch (kind) {
            case reverb_position:
                return uint8_t(id + 1);
            case chorus_position:
                return uint8_t(id + 33);
            case variation_position:
                // Variation parameters 1-10 lie two addresses apart, from 0x42 to 0x54.
                return uint8_t(0x40 + 2 * id);
            default:
                // Parameter 1 of an insertion is at 0x30 when it takes two bytes and at 0x02 when
                // it takes one.
                return uint8_t(two_byte ? 0x2E + 2 * id : id + 1);
        }
    }
    // Parameters 11-16 are single bytes in a separate range: number 11 becomes 16, 48, 112 or 32
    // by kind.
    constexpr std::array<int32_t, 4> high_offsets = {5, 37, 101, 21};
    return uint8_t(id + high_offsets[size_t(std::max(kind, 0))]);
}

// Returns the value in force, from wherever the position keeps it. Equalizer ids count from 1 and
// are clamped to the 20 stored values. Parameters come from the effect's words, and extras come
// from the return settings or from the parameter bytes at their XG address.
int32_t native_engine::effect_param_value(int32_t position, int32_t id) const {
    if (position == eq_position) return params.multi_eq[size_t(std::clamp(id - 1, 0, 19))];
    if (id < extra_base) {
        const size_t n = size_t(std::clamp(id, 1, 16) - 1);
        if (position > chorus_position) return block_params(*this, position).words[n];
        // Reverb and chorus words are not read from a stored block: the context is built from the
        // ROM, the two types and the settings on each call.
        const system_effect_context system = make_system_effect_context(rom_bytes(), reverb_type, chorus_type, eq_settings);
        return position == reverb_position ? system.reverb_words[n] : system.chorus_words[n];
    }
    const uint32_t low = uint32_t(id - extra_base);
    if (position == reverb_position) {
        return low == reverb_return_low ? eq_settings.effect_returns[1] : eq_settings.effect_returns[0];
    }
    if (position == chorus_position) {
        if (low == chorus_return_low) return eq_settings.effect_returns[3];
        return low == chorus_pan_low ? eq_settings.effect_returns[2] : eq_settings.effect_returns[4];
    }
    const uint32_t address = position == variation_position
                                 ? xg_address(2, 1, low)
                                 : xg_address(3, uint32_t(position - first_insertion_position), low);
    const uint8_t* byte = xg_param_address(params, address);
    // An address that maps to no parameter byte reads as 0.
    return byte != nullptr ? *byte : 0;
}

// The length of the data tells the width of an insertion parameter: two bytes choose the two-byte
// address range, anything else the single one. Empty data is ignored.
void native_engine::send_effect_param(int32_t position, int32_t id, std::span<const uint8_t> data) {
    if (data.empty()) return;
    if (position == chorus_position && id >= 11 && id <= 16) {
        // The chorus's high parameters have no XG address: they are stored and the effects re-applied.
        chorus_type.words[size_t(id - 1)] = data[0];
        apply_dirty(chorus_apply_latency);
        return;
    }
    const bool insertion = position >= first_insertion_position;
    const uint8_t high = insertion ? 3 : 2;
    const uint8_t mid = uint8_t(insertion ? position - first_insertion_position : 1);
    const uint8_t low = effect_param_low(position, id, data.size() == 2);
    // These variation addresses expect two bytes, so a single value gets a zero high byte: 64 is
    // sent as 0, 64.
    if (position == variation_position && id >= 1 && id <= 10 && data.size() == 1) {
        const uint8_t widened[] = {0, data[0]};
        send_xg_param(high, mid, low, widened);
        return;
    }
    send_xg_param(high, mid, low, data.first(std::min(data.size(), max_effect_data)));
}

// The index leaves out the type item, so index 0 here is item 1 of edit_effect_item. Indices past
// the parameters go on into the extras, and one past the end shows the last extra.
int32_t native_panel::effect_item_value(const native_engine& engine, int32_t index) const {
    const int32_t position = effect_position(edit_page, edit_block);
    const counted_effect_params counted = count_effect_params(engine, edit_page, edit_block);
    if (index < counted.count) return engine.effect_param_value(position, counted.list[size_t(std::max(index, 0))]->number);
    const std::span<const common_param> extras = page_extras(engine, edit_page);
    if (extras.empty()) return 0;
    const common_param& extra = extras[size_t(std::min<int32_t>(index - counted.count, int32_t(extras.size()) - 1))];
    // Such an extra has no engine parameter behind it, so its value lives in the panel, one for
    // each effect position.
    if (extra.kind == panel_only_kind) return extra_values[size_t(position)];
    return engine.effect_param_value(position, int32_t(extra.code));
}

void native_panel::edit_effect_item(native_engine& engine, int32_t item, int32_t step) {
    const int32_t position = effect_position(edit_page, edit_block);
    const bool performance = engine.performance_mode != 0;
    if (item == 0) {
        const std::span<const catalog_entry> list = page_type_list(engine, edit_page);
        if (list.empty()) return;
        const int32_t last = int32_t(list.size()) - 1;
        const int32_t v = page_type_position(engine, edit_page, edit_block);
        int32_t chosen = 0;
        if (edit_page == insertion_page) {
            // The insertion list starts with its last entry; the first cannot be chosen.
            const int32_t u = v == last ? 0 : v;
            const int32_t next = std::clamp(u + step, 0, std::max(last - 1, 0));
            chosen = next == 0 ? last : next;
        } else {
            chosen = std::clamp(v + step, 0, last);
        }
        const uint8_t type[] = {list[size_t(chosen)].msb, list[size_t(chosen)].lsb};
        if (performance) {
            const size_t at = performance_type_offset(position);
            store_performance_byte(engine, at, type[0]);
            store_performance_byte(engine, at + 1, type[1]);
        }
        // Id 0 addresses the type, and both of its bytes go out in one message.
        engine.send_effect_param(position, 0, type);
        return;
    }
    const counted_effect_params counted = count_effect_params(engine, edit_page, edit_block);
    if (item <= counted.count) {
        const native_fx::effect_param_descriptor& d = *counted.list[size_t(item - 1)];
        // The step starts from the engine's value and not from the buffer's, and the descriptor's
        // range limits it.
        const int32_t v = std::clamp(engine.effect_param_value(position, d.number) + step, int32_t(d.minimum),
                                     int32_t(d.maximum));
        // Both widths are prepared from one value; as two bytes, 200 becomes 1 and 72.
        const uint8_t split[] = {uint8_t((v >> 7) & 0x7F), uint8_t(v & 0x7F)};
        if (performance) {
            const size_t at = performance_param_offset(position, d.number);
            // The width in the buffer depends on the position alone, while the width of the
            // message depends on the type. A one-byte variation parameter therefore still fills
            // two bytes of the buffer.
            if (performance_param_two_byte(position)) {
                store_performance_byte(engine, at, split[0]);
                store_performance_byte(engine, at + 1, split[1]);
            } else {
                store_performance_byte(engine, at, uint8_t(v));
            }
        }
        const uint8_t single[] = {uint8_t(v)};
        engine.send_effect_param(position, d.number,
                                 counted.two_byte ? std::span<const uint8_t>(split) : std::span<const uint8_t>(single));
        return;
    }
    const std::span<const common_param> extras = page_extras(engine, edit_page);
    if (extras.empty()) return;
    // Items count from 1 after the type, hence the extra 1 taken off; an item past the end edits
    // the last extra.
    const common_param& extra = extras[size_t(std::min<int32_t>(item - counted.count - 1, int32_t(extras.size()) - 1))];
    if (extra.kind == panel_only_kind) {
        uint8_t& kept = extra_values[size_t(position)];
        kept = uint8_t(std::clamp(kept + step, int32_t(extra.minimum), int32_t(extra.maximum)));
        // Nothing is sent and the performance buffer stays as it is.
        return;
    }
    const int32_t id = int32_t(extra.code);
    if (performance) {
        const size_t at = performance_extra_offset(position, id);
        store_performance_byte(engine, at, uint8_t(std::clamp(performance_byte_at(engine, at) + step, 0, 127)));
    }
    const int32_t c = engine.effect_param_value(position, id);
    const bool part_number = extra.kind == insertion_part_kind || extra.kind == variation_part_kind;
    const int32_t value = part_number ? step_part_extra(c, step, extra)
                                      : std::clamp(c + step, int32_t(extra.minimum), int32_t(extra.maximum));
    const uint8_t data[] = {uint8_t(value)};
    engine.send_effect_param(position, id, data);
}

}  // namespace smu2000
