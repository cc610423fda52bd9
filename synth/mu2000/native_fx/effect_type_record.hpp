#pragma once

#include <array>
#include <cstdint>

#include "synth/mu2000/native_fx/block_context.hpp"
#include "synth/mu2000/native_fx/effect_type_words.hpp"
#include "synth/mu2000/native_fx/type_directories.hpp"

namespace smu2000::native_fx {

// A record offset that no checked read can reach, for a kind without a directory row.
inline constexpr int64_t unreachable_offset = -(int64_t{1} << 40);

// The 268-byte type record of a variation or insertion type, unpacked.
struct loaded_type_table {
    std::array<float, 96> value{};    // the type program's Q15 coefficients
    std::array<uint32_t, 32> word{};  // its delay addresses and integer constants
};

int32_t coefficient_base_for(uint8_t selector, int32_t block_class);
const type_directory_row* type_directory_for(const effect_block_context& context);
int64_t type_record_offset(const effect_block_context& context);

// The six LFO control words and the coefficient base of the block's current type.
void read_type_record_words(const effect_block_context& context, effect_type_words& words);

loaded_type_table read_type_table(const effect_block_context& context);

// Unpacks the current type's record and hands it to the family's converter continuation.
template <class X_params, class Continuation>
void load_type_table(const effect_block_context& context, X_params& params, Continuation&& continuation) {
    const loaded_type_table table = read_type_table(context);
    continuation(params, table.value, table.word);
}

struct mix_gains {
    int16_t wet = 0;
    int16_t dry = 0;
};

// The dry/wet crossfade of mix parameter p through the curve at curve_offset and the block's level byte; a fully
// wet variation block ignores p.
mix_gains dry_wet_gains(const effect_block_context& context, uint16_t p, uint32_t curve_offset = mix_curve_table);

}  // namespace smu2000::native_fx
