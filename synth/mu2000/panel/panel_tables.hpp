#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "synth/mu2000/engine/rom_recognition.hpp"

namespace smu2000 {

// One menu page layout: its two texts (a row-1 id of 0 for none) and where the symbols of its items stand.
struct menu_record {
    uint64_t row0_text = 0;
    uint64_t row1_text = 0;
    std::array<uint8_t, 5> item_rows{};
    std::array<uint8_t, 5> item_columns{};
    uint8_t item_count = 0;
};

// One editable item of a parameter page: its label, the parameter (address group 0x08 or 0x0A multi-part, 0x30
// drum setup, 0x00 a setting of the panel or the performance; the number is the low address byte or the setting's
// index), the value kind that formats it and its range. The utility settings are such items too.
struct page_param {
    uint64_t label = 0;
    uint8_t group = 0;
    uint8_t number = 0;
    uint8_t kind = 0;
    uint8_t spare = 0;
    int16_t minimum = 0;
    int16_t maximum = 0;
};
static_assert(sizeof(page_param) == 16);

// One common parameter of an effect block: 0x100 plus the low byte of its XG address, its label, range and the
// kind of its value text.
struct common_param {
    uint32_t code = 0;
    uint32_t label_offset = 0;
    uint32_t label_length = 0;
    int16_t minimum = 0;
    int16_t maximum = 0;
    uint32_t kind = 0;

    uint64_t label() const { return text_id(label_offset, label_length); }
};

inline constexpr size_t menu_record_count = 11;
extern const std::array<menu_record, menu_record_count> menu_records;

inline constexpr int32_t utility_item_count = 20;
extern const std::array<page_param, utility_item_count> utility_items;

// The parameter table of an edit page 0-7 or 13 (page 4 in performance mode has its own); empty for other pages.
std::span<const page_param> page_table(int32_t edit_page, bool performance);

// The common parameters of the reverb, chorus, variation (by connection) and insertion pages.
std::span<const common_param> reverb_commons();
std::span<const common_param> chorus_commons();
std::span<const common_param> variation_commons(bool system_connection);
std::span<const common_param> insertion_commons();

}  // namespace smu2000
