/*
 * Maps parameter addresses to the bytes that store them, and applies edits to the reverb, chorus,
 * EQ and effect block settings. xg_param_address finds the raw byte, while the setters work on the
 * decoded settings. In set_block_params a type change leads to rebuild_block, which starts a new
 * context, and a value goes through set_block_param, which limits it by the type the block holds
 * at that moment. The type must therefore be in place before its values arrive.
 */
#include "synth/mu2000/parameters/xg_param_map.hpp"

#include <algorithm>

#include "synth/mu2000/engine/native_engine.hpp"
#include "synth/mu2000/parameters/effect_contexts.hpp"

namespace smu2000 {
namespace {

struct byte_range {
    uint32_t first;
    uint32_t last;
};

template <size_t N>
bool in_ranges(const std::array<byte_range, N>& ranges, uint32_t low) {
    return std::ranges::any_of(ranges, [low](const byte_range& r) { return low >= r.first && low <= r.last; });
}

// Both ends are inclusive. The gaps, such as 0x29 to 0x2F and 0x40, make xg_param_address return
// null even though the part record has bytes there.
constexpr std::array<byte_range, 4> part_bytes = {{{0x00, 0x28}, {0x30, 0x3F}, {0x41, 0x6E}, {0x72, 0x77}}};
constexpr std::array<byte_range, 6> effect1_bytes = {
    {{0x00, 0x0D}, {0x10, 0x15}, {0x20, 0x2E}, {0x40, 0x41}, {0x56, 0x60}, {0x70, 0x75}}};
constexpr std::array<byte_range, 2> insertion_bytes = {{{0x00, 0x11}, {0x20, 0x25}}};

// Packs sparse addresses into slots 0 to 22, with -1 for addresses that have none. The size 0x62
// ends right after 0x61, the last address used; drum_setup_slot checks that bound.
constexpr std::array<int8_t, 0x62> drum_slots = [] {
    std::array<int8_t, 0x62> slots{};
    slots.fill(-1);
    for (int8_t i = 0; i < 16; ++i) slots[size_t(i)] = i;
    slots[0x20] = 16;
    slots[0x21] = 17;
    slots[0x24] = 18;
    slots[0x25] = 19;
    slots[0x50] = 20;
    slots[0x60] = 21;
    slots[0x61] = 22;
    return slots;
}();

uint8_t* system_byte(system_params& s, uint32_t low) {
    if (low < 4) return &s.master_tune[low];
    if (low == 4) return &s.master_volume;
    if (low == 5) return &s.attenuator;
    if (low == 6) return &s.transpose;
    return nullptr;
}

struct fixed_range {
    int32_t number;
    int32_t minimum;
    int32_t maximum;
};

constexpr std::array<fixed_range, 5> type_52_08_ranges = {{{12, 52, 76}, {13, 52, 76}, {14, 34, 60}, {15, 0, 127},
                                                           {16, 52, 67}}};
constexpr std::array<fixed_range, 2> type_47_01_ranges = {{{5, 0, 28}, {15, 0, 1}}};

}  // namespace

// The address holds three 7-bit fields. 08 09 0B arrives as 8 * 16384 + 9 * 128 + 11 = 132235 and
// yields byte 11 of part 9. The result points straight into memory, or is null for an address
// without storage, so callers must test it before writing.
uint8_t* xg_param_address(param_memory& memory, uint32_t address) {
    const uint32_t high = address >> 14, mid = (address >> 7) & 0x7F, low = address & 0x7F;
    if (high == 0 && mid == 0) return system_byte(memory.system, low);
    if (high == 8 && mid < 64) return in_ranges(part_bytes, low) ? &memory.parts[mid].bytes[low] : nullptr;
    if (high == 0x0A && mid < 64 && low == 0x20) return &memory.parts[mid].bytes[part_byte::high_pass_offset];
    if (high == 2 && mid == 1) return in_ranges(effect1_bytes, low) ? &memory.effect1[low] : nullptr;
    if (high == 2 && mid == 0x40) return low <= 0x14 ? &memory.multi_eq[low] : nullptr;
    if (high == 3 && mid < 4) return in_ranges(insertion_bytes, low) ? &memory.insertion[mid][low] : nullptr;
    return nullptr;
}

int32_t drum_setup_slot(uint32_t low) {
    return low < drum_slots.size() ? drum_slots[low] : -1;
}

effect_param_lookup find_effect_params(std::span<const native_fx::effect_param_group> groups, uint32_t key) {
    for (const native_fx::effect_param_group& group : groups) {
        for (uint16_t entry : group.types) {
            // An entry keeps msb and lsb in separate bytes, while the key packs them as 7-bit
            // fields: 0x5208 becomes 0x2900 | 0x08 = 0x2908, which is 0x52 << 7 | 8. Zero entries
            // are skipped, so type 0, 0 matches no group.
            if (entry != 0 && (((uint32_t(entry) >> 1) & ~0x7Fu) | (entry & 0xFFu)) == key) {
                return {key, group.descriptors, &group};
            }
        }
    }
    return {key, {}, nullptr};
}

// The two types with their own ranges never reach the group table, and a number missing from their
// list passes unchanged. For type 52 08, number 14 with value 100 gives 60. An unknown type or
// number also returns the value as it came.
int32_t clamp_effect_param(std::span<const native_fx::effect_param_group> variation_groups, int32_t msb, int32_t lsb,
                           int32_t number, int32_t value) {
    const auto clamp_by = [&](std::span<const fixed_range> ranges) {
        for (const fixed_range& r : ranges) {
            if (r.number == number) return std::clamp(value, r.minimum, r.maximum);
        }
        return value;
    };
    if (msb == 0x52 && lsb == 8) return clamp_by(type_52_08_ranges);
    if (msb == 0x47 && lsb == 1) return clamp_by(type_47_01_ranges);
    const effect_param_lookup found = find_effect_params(variation_groups, uint32_t(msb) << 7 | uint32_t(lsb));
    for (const native_fx::effect_param_descriptor& d : found.descriptors) {
        if (d.number == number) return std::clamp<int32_t>(value, d.minimum, d.maximum);
    }
    return value;
}

void native_engine::set_effect1_param(uint32_t mid, uint32_t low, uint8_t value) {
    const uint8_t v = value & 0x7F;
    if (mid == 0x40) {
        set_multi_eq_param(low, v);
        return;
    }
    if (mid != 1) return;
    const auto set_type = [v](effect_type_setting& type, bool lsb) {
        uint8_t& stored = lsb ? type.lsb : type.msb;
        // -1 drops the words set for the old type. Sending the same type byte again keeps them.
        if (v != stored) type.words.fill(-1);
        stored = v;
    };
    if (low <= 1) {
        set_type(reverb_type, low == 1);
    } else if (low <= 0x0B) {
        reverb_type.words[low - 2] = v;
    } else if (low == 0x0C) {
        // The returns are stored crosswise: 0x0C goes to index 1 and 0x0D to index 0, as with 0x2C
        // and 0x2D below.
        eq_settings.effect_returns[1] = v;
    } else if (low == 0x0D) {
        eq_settings.effect_returns[0] = v;
    } else if (low >= 0x10 && low <= 0x15) {
        // Continues after the ten words of 0x02 to 0x0B, so 0x10 to 0x15 fill indices 10 to 15.
        reverb_type.words[low - 0x10 + 10] = v;
    } else if (low == 0x20 || low == 0x21) {
        set_type(chorus_type, low == 0x21);
    } else if (low >= 0x22 && low <= 0x2B) {
        chorus_type.words[low - 0x22] = v;
    } else if (low == 0x2C) {
        eq_settings.effect_returns[3] = v;
    } else if (low == 0x2D) {
        eq_settings.effect_returns[2] = v;
    } else if (low == 0x2E) {
        eq_settings.effect_returns[4] = v;
    }
}

void native_engine::set_multi_eq_param(uint32_t low, uint8_t v) {
    // The same hold rule as in reset_system_effects: messages are ignored, panel edits pass.
    if (eq_hold && !sysex_from_panel) return;
    if (low == 0) {
        if (v > 4) return;
        eq_settings.type = v;
        for (size_t b = 0; b < 5; ++b) {
            const uint8_t* preset = eq_type_presets.data() + eq_preset_size * v + 4 * b;
            eq_settings.bands[b] = {preset[0], preset[1], preset[2], preset[3]};
        }
        return;
    }
    if (low > 0x14) return;
    // Addresses 1 to 0x14 are five bands of four fields. 0x0B gives (11 - 1) / 4 = 2 and remainder
    // 2, the q of the third band.
    eq_band& band = eq_settings.bands[(low - 1) / 4];
    switch ((low - 1) % 4) {
        case 0:
            band.gain = std::clamp<uint8_t>(v, 52, 76);
            break;
        case 1:
            band.frequency = v;
            break;
        case 2:
            band.q = std::max<uint8_t>(v, 1);
            break;
        default:
            band.shape = v;
            break;
    }
}

// Makes a new context for the block's current type and forgets its stored words. The first four
// common bytes count only for a variation block with connection 1; otherwise fixed values take
// their place. Blocks with a nonzero number also pass on the current type of insertion1_params.
void native_engine::rebuild_block(effect_block_params& block, bool insertion) {
    const uint8_t connection = block.common[4];
    const bool system = !insertion && connection == 1;
    const std::array<common_word_pair, 5> pairs = {{{5, system ? block.common[0] : 0},
                                                    {6, system ? block.common[1] : 127},
                                                    {7, system ? block.common[2] : 0},
                                                    {8, system ? block.common[3] : 0},
                                                    {9, connection}}};
    const bool second_group = block.block_number != 0;
    block.context = make_block_context(rom_bytes(), insertion ? effect_class::insertion : effect_class::variation,
                                       block.msb, block.lsb, pairs, block.block_number,
                                       second_group ? insertion1_params.msb : -1, second_group ? insertion1_params.lsb : -1);
    block.words.fill(-1);
    block.switched = 1;
}

// number starts at 1, so a 0 would index before the array. The limited value goes to both the
// stored words and the context.
void native_engine::set_block_param(effect_block_params& block, int32_t number, int32_t value) {
    const int32_t w = clamp_effect_param(dump_values.variation_param_groups, block.msb, block.lsb, number, value);
    block.words[size_t(number - 1)] = int16_t(w);
    set_context_word(block.context, number, int16_t(w));
}

void native_engine::set_block_params(effect_block_params& block, bool insertion, uint32_t first,
                                     std::span<const uint8_t> data) {
    size_t k = 0;
    // Taking both type bytes together rebuilds the block once instead of twice, and does so even
    // if the type is unchanged, which clears the words. A lone type byte rebuilds only when it
    // differs.
    if (first == 0 && data.size() >= 2) {
        block.msb = data[0] & 0x7F;
        block.lsb = data[1] & 0x7F;
        rebuild_block(block, insertion);
        k = 2;
    }
    const size_t first_handled = k;
    // Looked up after the leading type pair is stored, so that it describes the new type.
    const effect_param_lookup found =
        find_effect_params(dump_values.variation_param_groups, uint32_t(block.msb) << 7 | block.lsb);
    const bool two_byte_type = found.group != nullptr && found.group->two_byte;
    for (; k < data.size(); ++k) {
        const uint8_t v = data[k] & 0x7F;
        // For a variation block the offset counts from 0x40, so 22 is address 0x56; for an
        // insertion block it is the low address itself.
        const uint32_t r = first + uint32_t(k);
        if (r <= 1) {
            uint8_t& stored = r == 0 ? block.msb : block.lsb;
            if (v == stored) continue;
            stored = v;
            rebuild_block(block, insertion);
            continue;
        }
        const uint32_t pair_first = insertion ? 0x30 : 2;
        const bool in_pairs = insertion ? r >= 0x30 && r <= 0x43 : r >= 2 && r <= 21;
        if (in_pairs) {
            if (insertion && !two_byte_type) continue;
            if ((r - pair_first) % 2 == 0) {
                block.pending_msb = v;
            } else if (k != first_handled) {
                set_block_param(block, int32_t((r - pair_first) / 2 + 1), block.pending_msb * 128 + v);
            }
            continue;
        }
        if (insertion && r >= 2 && r <= 11) {
            // Numbers 1 to 10 have two address ranges for insertion blocks: single bytes here,
            // pairs from 0x30. The type's two_byte flag decides which one takes effect.
            if (!two_byte_type) set_block_param(block, int32_t(r - 1), v);
        } else if (!insertion && r >= 22 && r <= 26) {
            constexpr std::array<size_t, 5> common_of = {1, 0, 2, 3, 4};  // 56 return, 57 pan, 58, 59, 5A
            block.common[common_of[r - 22]] = v;
            // The other four bytes are just stored here; rebuild_block puts them in the context
            // when the connection is 1.
            if (r == 26) set_context_word(block.context, 26, int16_t(v));
        } else if (insertion && r >= 0x20 && r <= 0x25) {
            // 0x20 to 0x25 become numbers 11 to 16, the same numbers the variation branch below
            // gets from 0x30 to 0x35.
            set_block_param(block, int32_t(r - 21), v);
        } else if (!insertion && r >= 0x30 && r <= 0x35) {
            set_block_param(block, int32_t(r - 37), v);
        }
    }
}

}  // namespace smu2000
