#pragma once
// The values of the edit pages' items and their edits, sent as internal XG parameter changes; the member functions
// are native_panel's (item_value, edit_item).

#include <cstdint>
#include <span>

#include "synth/mu2000/panel/panel_tables.hpp"
#include "synth/mu2000/parameters/param_memory.hpp"

namespace smu2000 {

class native_engine;

inline constexpr uint8_t detune_kind = 5;

// The item of a page's table under the cursor (the last one for a cursor past the end).
const page_param& cursor_item(std::span<const page_param> table, uint8_t cursor);

// The XG master tune as one value from its four nibbles.
int32_t master_tune(const native_engine& engine);

// The part byte that a part page item reads: the detune pair folded into one byte, a multi-part byte of the
// item's address, the high-pass offset, else the part's first byte.
int32_t part_item_byte(const part_params& part, const page_param& item);

}  // namespace smu2000
