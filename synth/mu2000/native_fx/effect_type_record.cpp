/*
 * Turns a block's kind, class, selector and type index into a ROM record offset, then unpacks that
 * record. Directory lookup feeds the offset computation, which both record readers repeat for
 * themselves, so they share no state. The dry/wet gains bypass the records and combine a curve
 * with a level byte.
 */
#include "synth/mu2000/native_fx/effect_type_record.hpp"

namespace smu2000::native_fx {

// Class 1 starts at 0 and class 2 at 9472, exactly one upload window later. In class 0 the
// selector spaces the bases, so selector 2 gives 32768.
int32_t coefficient_base_for(uint8_t selector, int32_t block_class) {
    switch (block_class) {
        case 0:
            return selector * 16384;
        case 1:
            return 0;
        case 2:
            return 9472;
        default:
            return 20480;
    }
}

const type_directory_row* type_directory_for(const effect_block_context& context) {
    if (context.kind < 0 || context.kind >= effect_kind_count) return nullptr;
    const auto kind = static_cast<size_t>(context.kind);
    if (context.block_class != 0) return &extended_type_offsets[kind];
    return context.selector == 1 ? &variation_type_offsets[kind] : &insertion_type_offsets[kind];
}

int64_t type_record_offset(const effect_block_context& context) {
    const type_directory_row* row = type_directory_for(context);
    // The sentinel is so far below zero that adding a field offset of up to 266 still leaves it
    // unreachable.
    if (row == nullptr || row->records == 0) return unreachable_offset;
    // The type index goes through a byte table first, so several types can share one record.
    const uint8_t n = context.rom.u8(static_cast<int64_t>(row->types) + context.type_index);
    return static_cast<int64_t>(row->records) + int64_t{effect_type_record_size} * n;
}

void read_type_record_words(const effect_block_context& context, effect_type_words& words) {
    const int64_t record = type_record_offset(context);
    for (size_t i = 0; i < words.lfo_word.size(); ++i) {
        // The LFO words follow 96 coefficients (192 bytes) and 32 words (64 bytes), filling bytes
        // 256 to 267.
        words.lfo_word[i] = context.rom.u16(record + 256 + 2 * static_cast<int64_t>(i));
    }
    words.coefficient_base = coefficient_base_for(context.selector, context.block_class);
}

loaded_type_table read_type_table(const effect_block_context& context) {
    const int64_t record = type_record_offset(context);
    loaded_type_table table;
    for (size_t j = 0; j < table.value.size(); ++j) table.value[j] = context.rom.q15(record + 2 * int64_t(j));
    for (size_t k = 0; k < table.word.size(); ++k) table.word[k] = context.rom.u16(record + 192 + 2 * int64_t(k));
    return table;
}

mix_gains dry_wet_gains(const effect_block_context& context, uint16_t p, uint32_t curve_offset) {
    const bool fully_wet = (context.block_word[9] & 1) != 0 && context.selector == 1;
    const int32_t m = fully_wet ? 127 : p;
    const uint32_t level_table = context.selector == 1 ? variation_level_table : insertion_level_table;
    const int64_t level_at =
        level_table + int64_t{context.alt_kind} * level_table_stride + int64_t{context.alt_type_index};
    const uint32_t level = context.rom.u8(level_at);
    const int32_t wet_curve = context.rom.s16(curve_offset + 2 * int64_t{m}) >> 1;
    // The dry gain reads the curve mirrored: m = 127 takes entry 1, and m = 0 takes entry 128.
    const int32_t dry_curve = context.rom.s16(curve_offset + 2 * (int64_t{128} - m)) >> 1;
    mix_gains gains;
    // Level 64 leaves the halved curve value unchanged; only the low 16 bits of the result are
    // kept.
    gains.wet = static_cast<int16_t>(static_cast<uint16_t>((static_cast<uint32_t>(wet_curve) * level) >> 6));
    gains.dry = static_cast<int16_t>(dry_curve);
    return gains;
}

}  // namespace smu2000::native_fx
