// The effect edit pages: type lines with block names and catalog names, parameter lines of the type's descriptors
// and of the block's common parameters, and their value texts.
#include "synth/mu2000/panel/lcd_effect_pages.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "synth/mu2000/panel/lcd_composer.hpp"
#include "synth/mu2000/panel/lcd_edit_pages.hpp"
#include "synth/mu2000/parameters/xg_param_map.hpp"

namespace smu2000 {
namespace {

// Draws the edit screens of the effect blocks, one item at a time. format_effect_page counts the
// items in a single run: 0 is the type line, then come the type's own descriptors as chosen by
// shown_descriptors, then the block's common parameters. page_kind derives the block from the edit
// page and so decides which tables, names and layout apply. Descriptor values become text in
// format_effect_value and common ones in format_common_value, and put_param_line places label and
// value as on the other edit pages.
constexpr uint64_t reverb_name = text_id(0x1D35C1, 3);
constexpr uint64_t chorus_name = text_id(0x1D35C7, 3);
constexpr uint64_t variation_name = text_id(0x1D35CD, 3);
constexpr uint64_t insertion_name = text_id(0x1D01B0, 3);
constexpr uint64_t off_text = text_id(0x1D0154, 3);
// The same ROM text as insertion_name, used as a value text instead of a block name.
constexpr uint64_t insertion_text = text_id(0x1D01B0, 3);
constexpr uint64_t system_text = text_id(0x1D01B4, 3);
constexpr uint32_t connection_texts = 0x1D3868;
constexpr uint64_t type_label = text_id(0x1D3A1E, 5);
constexpr uint32_t parameter_labels = 0x2AF90C;
constexpr uint64_t percent_text = text_id(0x2B341C, 2);

enum class effect_page_kind { reverb, chorus, variation, insertion };

effect_page_kind page_kind(const panel_snapshot& s) {
    switch (s.edit_page) {
        case 8:
            return effect_page_kind::reverb;
        case 9:
            return effect_page_kind::chorus;
        case 10:
            return effect_page_kind::variation;
        // Page 11 arrives here, as format_edit_page sends pages 8-11 to this code.
        default:
            return effect_page_kind::insertion;
    }
}

std::span<const common_param> commons_of(const panel_snapshot& s) {
    switch (page_kind(s)) {
        case effect_page_kind::reverb:
            return reverb_commons();
        case effect_page_kind::chorus:
            return chorus_commons();
        case effect_page_kind::variation:
            // The variation block has two sets of common parameters, so its item count can change
            // with the connection.
            return variation_commons(s.variation_system == 1);
        default:
            return insertion_commons();
    }
}

std::span<const native_fx::effect_param_group> groups_of(const panel_snapshot& s, const rom_view& view) {
    switch (page_kind(s)) {
        case effect_page_kind::reverb:
            return view.values().reverb_param_groups;
        case effect_page_kind::chorus:
            return view.values().chorus_param_groups;
        // Insertion blocks share the variation block's groups.
        default:
            return view.values().variation_param_groups;
    }
}

// The type's descriptors that the page shows: all of them, or in performance mode those numbered below 6 (and 10
// on the variation and insertion pages).
struct shown_params {
    // Points at the descriptors that the lookup found instead of copying them; entries from count
    // on stay null.
    std::array<const native_fx::effect_param_descriptor*, 16> list{};
    int32_t count = 0;
};

shown_params shown_descriptors(const panel_snapshot& s, const rom_view& view) {
    shown_params shown;
    const effect_param_lookup found = find_effect_params(groups_of(s, view), s.effect_type);
    const bool block = page_kind(s) == effect_page_kind::variation || page_kind(s) == effect_page_kind::insertion;
    for (const native_fx::effect_param_descriptor& d : found.descriptors) {
        if (shown.count == int32_t(shown.list.size())) break;
        // A skipped descriptor leaves no gap in the list, so an item number follows the order
        // shown and not d.number.
        if (s.performance_on && !(d.number < 6 || (block && d.number == 10))) continue;
        shown.list[size_t(shown.count++)] = &d;
    }
    return shown;
}

// Returns a string of its own, which callers can extend or edit, as kinds 1 and 3 of
// format_effect_value do.
std::string list_entry(const rom_view& view, const native_fx::effect_value_format& f, int32_t n) {
    return std::string(
        view.fetch_trimmed_text(text_id(f.list_base + uint32_t(f.list_stride) * uint32_t(n), f.list_length)));
}

void print_string(char* text, size_t size, const std::string& s) {
    std::snprintf(text, size, "%s", s.c_str());
}

// The label of a common parameter: its first asterisk becomes the number of the insertion block.
std::string common_label(const panel_snapshot& s, const rom_view& view, const common_param& param) {
    std::string label(fetch_label(view, param.label()));
    const size_t star = label.find('*');
    // edit_block counts from 0, so block 0 shows as 1. A single character is replaced, which gives
    // a digit for blocks 0-8 only.
    if (star != std::string::npos) label[star] = char('1' + s.edit_block);
    return label;
}

void format_type_line(const panel_snapshot& s, const rom_view& view, lcd_page& page, int32_t m, int32_t commons) {
    const std::string name = effect_block_name(s, view);
    char row[24] = {};
    const effect_page_kind kind = page_kind(s);
    if (kind == effect_page_kind::variation || kind == effect_page_kind::insertion) {
        const std::string part = format_block_part(view, s.effect_part);
        // A variation block connected as a system effect shows no part; otherwise the part follows
        // in angle brackets.
        if (kind == effect_page_kind::variation && s.variation_system == 1) {
            std::snprintf(row, sizeof row, "%s", name.c_str());
        } else {
            std::snprintf(row, sizeof row, "%s<%.8s>", name.c_str(), part.c_str());
        }
    } else {
        std::snprintf(row, sizeof row, "%s", name.c_str());
    }
    copy_text(page, 1, std::string_view(row).substr(0, 16));
    if (kind == effect_page_kind::variation) {
        const std::string_view connection =
            view.fetch_text(text_id(connection_texts + 8 * uint32_t(s.variation_system & 1), 5));
        // Written after the name, over cells 12-16. A three-letter name with <PART01> ends in cell
        // 11, so both fit.
        for (size_t i = 0; i < std::min<size_t>(connection.size(), 5); ++i) page.chars[12 + i] = uint8_t(connection[i]);
    }
    page.chars[row1] = 21;
    // The type is item 0, so there is something to scroll down to only if a descriptor or common
    // parameter follows.
    page.chars[row1 + 16] = m + commons != 0 ? 18 : 21;
    const std::string_view label = view.fetch_text(type_label);
    for (size_t i = 0; i < std::min<size_t>(label.size(), 5); ++i) page.chars[size_t(row1 + 1) + i] = uint8_t(label[i]);
    const std::string type = effect_type_name(view, s.effect_type);
    // Ten characters fill cells 6-15 of the row and so keep clear of the scroll symbol in cell 16.
    for (size_t i = 0; i < std::min<size_t>(type.size(), 10); ++i) page.chars[size_t(row1 + 6) + i] = uint8_t(type[i]);
}

}  // namespace

std::string effect_block_name(const panel_snapshot& s, const rom_view& view) {
    switch (page_kind(s)) {
        case effect_page_kind::reverb:
            return std::string(view.fetch_text(reverb_name));
        case effect_page_kind::chorus:
            return std::string(view.fetch_text(chorus_name));
        case effect_page_kind::variation:
            return std::string(view.fetch_text(variation_name));
        default:
            return std::string(view.fetch_text(insertion_name)) + std::to_string(int32_t(s.edit_block) + 1);
    }
}

std::string effect_type_name(const rom_view& view, uint32_t type) {
    // The type packs two 7-bit numbers: 0x283 gives msb 5 and lsb 3.
    const uint32_t msb = type >> 7 & 0x7F, lsb = type & 0x7F;
    if (const effect_type_catalog* catalog = view.catalog()) {
        for (std::span<const catalog_entry> list :
             {std::span<const catalog_entry>(catalog->variation), std::span<const catalog_entry>(catalog->reverb),
              std::span<const catalog_entry>(catalog->chorus)}) {
            for (const catalog_entry& e : list) {
                // The first named match wins, so a variation name goes before a reverb or chorus
                // name with the same numbers. Entries without a name are passed over.
                if (e.name != nullptr && e.msb == msb && e.lsb == lsb) return e.name;
            }
        }
    }
    char name[16];
    // Reached without a catalog as well as without a match. The text has ten characters, just what
    // the type line has room for.
    std::snprintf(name, sizeof name, "TYPE %02X-%02X", msb, lsb);
    return name;
}

// 0 is PART01, 63 is PART64, 64 is AD01 and 126 is AD63; other numbers, such as 127 or a negative
// one, give the off text.
std::string format_block_part(const rom_view& view, int32_t part) {
    char text[8];
    if (part >= 0 && part <= 63) {
        std::snprintf(text, sizeof text, "PART%02d", part + 1);
    } else if (part >= 64 && part <= 126) {
        std::snprintf(text, sizeof text, "AD%02d", part - 63);
    } else {
        return std::string(view.fetch_trimmed_text(off_text));
    }
    return text;
}

// The descriptor's value format names a kind, which decides how the number is turned into text.
// Without a format, or with a kind that has no case, the text stays empty.
void format_effect_value(const rom_view& view, const native_fx::effect_param_descriptor& descriptor, int32_t v,
                         char* text, size_t size) {
    if (size == 0) return;
    text[0] = '\0';
    const native_fx::effect_value_format* format = descriptor.value_format;
    if (format == nullptr) return;
    const native_fx::effect_value_format& f = *format;
    // std::clamp needs a lower limit that is not above the upper one, so a maximum below the
    // minimum is raised to it.
    const int32_t clamped =
        std::clamp<int32_t>(v, descriptor.minimum, std::max(descriptor.minimum, descriptor.maximum));
    const int32_t g = (clamped - f.centre) * f.multiplier;
    const char sign = g < 0 ? '-' : '+';
    // The printf formats come from the descriptor's data, so each must fit the arguments of its
    // kind: one int for 4 and 7, a char and an int for 5 and 6, two ints for 8 and 9.
    switch (f.kind) {
        case 0:
            print_string(text, size, list_entry(view, f, clamped - f.centre));
            break;
        case 1:
            print_string(text, size, list_entry(view, f, clamped) + std::string(view.fetch_text(percent_text)));
            break;
        case 2:
            print_string(text, size, list_entry(view, f, clamped));
            break;
        case 3: {
            // The list holds three entries, for zero, positive and negative. Two asterisks in the
            // chosen one give way to the amount, so g = -5 puts 05 into the third.
            std::string entry = list_entry(view, f, g == 0 ? 0 : g > 0 ? 1 : 2);
            const size_t stars = entry.find("**");
            if (stars != std::string::npos) {
                char digits[12];
                std::snprintf(digits, sizeof digits, "%02d", std::abs(g));
                entry.replace(stars, 2, digits);
            }
            print_string(text, size, entry);
            break;
        }
        case 4:
            std::snprintf(text, size, f.format, g);
            break;
        case 5:
            std::snprintf(text, size, f.format, sign, std::abs(g));
            break;
        case 6:
            // Steps of 22.5, rounded half up in integers: g = -3 gives (135 + 1) / 2 = 68 with a
            // minus sign.
            std::snprintf(text, size, f.format, sign, (std::abs(g) * 45 + 1) / 2);
            break;
        case 7:
            std::snprintf(text, size, f.format, g + 65);
            break;
        case 8:
            // Shows tenths: 125 is passed as 12 and 5.
            std::snprintf(text, size, f.format, clamped / 10, clamped % 10);
            break;
        case 9:
            std::snprintf(text, size, f.format, v / 10, v % 10);
            break;
        default:
            break;
    }
}

void format_common_value(const rom_view& view, const common_param& param, int32_t v, char* text, size_t size) {
    if (size == 0) return;
    text[0] = '\0';
    switch (param.kind) {
        case 0:
            std::snprintf(text, size, "%+03d", v - 64);
            break;
        case 1:
            // 64 is the middle; 34 gives L30, 0 gives L64 and 127 gives R63.
            if (v == 64) {
                std::snprintf(text, size, " C");
            } else {
                std::snprintf(text, size, "%c%02d", v < 64 ? 'L' : 'R', std::abs(v - 64));
            }
            break;
        case 2:
            std::snprintf(text, size, "%03d", v);
            break;
        case 3:
        case 4:
            // Numbers parts as format_block_part does, but without the word PART: 0 is 01, 64 is
            // AD01 and 127 is the off text.
            if (v < 64) {
                std::snprintf(text, size, "%02d", v + 1);
            } else if (v <= 126) {
                std::snprintf(text, size, "AD%02d", v - 63);
            } else {
                print_string(text, size, std::string(view.fetch_trimmed_text(off_text)));
            }
            break;
        case 5:
            print_string(text, size, std::string(view.fetch_text(v == 0 ? insertion_text : system_text)));
            break;
        default:
            break;
    }
}

// With 10 descriptors and 3 common parameters, items 1-10 are descriptors, 11-13 common
// parameters, and last is 13.
void format_effect_page(const panel_snapshot& s, const rom_view& view, lcd_page& page) {
    const shown_params shown = shown_descriptors(s, view);
    const std::span<const common_param> commons = commons_of(s);
    const int32_t m = shown.count;
    const int32_t last = m + int32_t(commons.size());
    page.chars[0] = lcd_code::part_on;
    if (s.edit_item == 0) {
        format_type_line(s, view, page, m, int32_t(commons.size()));
        return;
    }
    const effect_page_kind kind = page_kind(s);
    const bool block = kind == effect_page_kind::variation || kind == effect_page_kind::insertion;
    char row[40];
    // The row buffer cuts a long name, and the next step keeps 16 characters, the cells behind the
    // symbol in cell 0.
    std::snprintf(row, sizeof row, block ? "%s %s" : "%s:%s", effect_block_name(s, view).c_str(),
                  effect_type_name(view, s.effect_type).c_str());
    copy_text(page, 1, std::string_view(row).substr(0, 16));
    const int32_t i = s.edit_item;
    // Checked before either list is indexed; the block and type stay on row 0 while row 1 gets
    // nothing.
    if (i > last) return;  // no such item on this page
    char value[16];
    std::string label;
    if (i > m) {
        // Common parameters start right after the m descriptors: with m = 10, item 11 is
        // commons[0].
        const common_param& param = commons[size_t(i - m - 1)];
        format_common_value(view, param, s.item_value, value, sizeof value);
        label = common_label(s, view, param);
    } else {
        const native_fx::effect_param_descriptor& d = *shown.list[size_t(i - 1)];
        format_effect_value(view, d, s.item_value, value, sizeof value);
        // Labels lie 12 bytes apart, indexed by display code. The cast to 16 bits keeps a sign
        // from spreading into the address.
        label = std::string(fetch_label(view, text_id(parameter_labels + 12 * uint32_t(uint16_t(d.display_code)), 12)));
    }
    // first is false here because the type line, item 0, lies above each of these items.
    put_param_line(page, row1, false, i == last, label, value);
}

}  // namespace smu2000
