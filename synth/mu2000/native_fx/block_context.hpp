#pragma once

#include <array>
#include <cstdint>

#include "synth/mu2000/native_fx/program_rom.hpp"

namespace smu2000::native_fx {

inline constexpr std::array<uint16_t, 16> default_block_words = {64, 64, 64, 64, 0,  0,  127, 0,
                                                                 0,  0,  0,  0,  64, 64, 0,   0};

// What the engine tells a variation or insertion flow about its block when it configures it.
struct effect_block_context {
    program_rom rom;
    uint8_t selector = 0;  // 1 for the variation block, 0 for an insertion block
    int32_t block_class = 0;
    int32_t kind = 0;
    int32_t type_index = 0;
    int32_t variant = 0;
    int32_t alt_kind = 0;
    int32_t alt_type_index = 0;
    std::array<uint16_t, 16> param{};  // param[n - 1] is effect parameter n
    std::array<uint16_t, 16> block_word = default_block_words;
    uint16_t param4_copy = 0;
    uint16_t saved_block_word_9 = 0;
    uint16_t param14_default = 0;
    uint8_t p4_default_small = 0;
    uint16_t param1_default = 0;
};

// What the engine tells the system (chorus) block's flow.
struct system_block_context {
    program_rom rom;
    int32_t system_kind = 0;
    int32_t type_index = 0;
    std::array<uint16_t, 16> param{};
};

}  // namespace smu2000::native_fx
