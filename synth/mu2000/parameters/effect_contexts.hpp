#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "synth/mu2000/native_fx/block_context.hpp"
#include "synth/mu2000/native_fx/program_rom.hpp"
#include "synth/mu2000/parameters/param_memory.hpp"

namespace smu2000 {

enum class effect_class : int32_t { variation = 0, insertion = 1 };

struct resolved_effect_type {
    int32_t kind = 0;
    int32_t index = 0;
};

// The flow kind and type index of an XG effect type of the variation (class 0) or an insertion block (class 1).
resolved_effect_type resolve_effect_type(const native_fx::program_rom& rom, effect_class c, int32_t msb, int32_t lsb);

// The program number of a kind and type index: 0 outside the table.
int32_t effect_program(int32_t kind, int32_t index);

struct common_word_pair {
    int32_t index;  // 5-9: common word index + 17 is the context word
    int32_t value;
};

// The context a block's flow configures itself from, with the type's default parameter words from the ROM.
// Insertions 2-4 pass insertion 1's type as the alternative; the others pass -1, -1.
native_fx::effect_block_context make_block_context(const native_fx::program_rom& rom, effect_class c, int32_t msb,
                                                   int32_t lsb, std::span<const common_word_pair> pairs,
                                                   int32_t block_number, int32_t alt_msb, int32_t alt_lsb);

// Stores context word n (1-32) and refreshes the derived words that the context's program reads.
void set_context_word(native_fx::effect_block_context& context, int32_t n, int16_t value);
int16_t context_word(const native_fx::effect_block_context& context, int32_t n);

// What the system chorus, the reverb setup and the master EQ are configured from.
struct system_effect_context {
    native_fx::program_rom rom;
    uint32_t reverb_index = 0;
    uint32_t chorus_kind = 0;
    uint32_t chorus_index = 0;
    std::array<int16_t, 16> reverb_words{};
    std::array<int16_t, 16> chorus_words{};
    std::array<eq_band, 5> eq_bands{};
    std::array<uint8_t, 5> effect_returns{};
};

system_effect_context make_system_effect_context(const native_fx::program_rom& rom, const effect_type_setting& reverb,
                                                 const effect_type_setting& chorus, const eq_state& eq);

// The chorus block's share of the system context, in the form its flow takes.
native_fx::system_block_context chorus_block_context(const system_effect_context& context);

}  // namespace smu2000
