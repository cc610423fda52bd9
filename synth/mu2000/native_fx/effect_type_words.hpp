#pragma once

#include <array>
#include <cstdint>

namespace smu2000::native_fx {

inline constexpr int32_t upload_window = 9472;

// What configure hands back to the engine: the block's six LFO control words, where its tables start in the shared
// memory and the tables it wants uploaded there (24-bit values held in bits 8 to 31).
struct effect_type_words {
    std::array<uint16_t, 6> lfo_word{};
    int32_t coefficient_base = 0;
    uint8_t upload_overflow = 0;
    std::array<int32_t, upload_window + 1> upload_value{};  // the last entry is the overflow slot
    std::array<uint8_t, upload_window> upload_used{};
    int32_t upload_count = 0;  // the used slots, in the order first written, so clearing and storing touch only them
    std::array<uint16_t, upload_window> upload_slots{};
};

// Places entry i of a table whose base is table_base; an entry beyond the block's window lands in the overflow slot.
inline void upload_entry(effect_type_words& words, int32_t table_base, int32_t i, int32_t value) {
    const int64_t p = static_cast<int64_t>(table_base) + i - words.coefficient_base;
    if (p >= 0 && p < upload_window) {
        words.upload_value[static_cast<size_t>(p)] = value;
        if (words.upload_used[static_cast<size_t>(p)] == 0) {
            words.upload_slots[static_cast<size_t>(words.upload_count++)] = static_cast<uint16_t>(p);
        }
        words.upload_used[static_cast<size_t>(p)] = 1;
    } else {
        words.upload_value[upload_window] = value;
        words.upload_overflow = 1;
    }
}

}  // namespace smu2000::native_fx
