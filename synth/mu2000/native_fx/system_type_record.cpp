/*
 * Finds a system effect type's record in the program ROM, decodes it, and supplies the table
 * lookups and equaliser design that turn parameters into coefficients. An effect's convert reads
 * the record first, copies its LFO words out and then changes single fields with the helpers here.
 */
#include "synth/mu2000/native_fx/system_type_record.hpp"

#include "synth/mu2000/native_fx/effect_type_record.hpp"
#include "synth/mu2000/native_fx/filter_design.hpp"
#include "synth/mu2000/native_fx/number_model.hpp"
#include "synth/mu2000/native_fx/type_directories.hpp"

namespace smu2000::native_fx {

int64_t system_type_record_offset(const system_block_context& context) {
    if (context.system_kind < 0 || context.system_kind >= system_kind_count) return unreachable_offset;
    const type_directory_row& row = system_type_offsets[static_cast<size_t>(context.system_kind)];
    const uint32_t n = context.rom.u8(static_cast<int64_t>(row.types) + context.type_index);
    // n is the record number listed for this type. With n = 3 the step is 336 bytes; kind 0 uses
    // it whole, while the other kinds keep only 336 - 256 = 80.
    uint32_t step = n * system_type_record_size;
    // The hardware holds the step of kinds 1 to 3 in a byte.
    if (context.system_kind != 0) step &= 0xFF;
    return static_cast<int64_t>(row.records) + step;
}

system_type_record read_system_type_record(const system_block_context& context) {
    const int64_t at = system_type_record_offset(context);
    system_type_record record;
    for (size_t k = 0; k < record.rec.size(); ++k) record.rec[k] = context.rom.q15(at + 2 * int64_t(k));
    // The record holds 40 words from byte 0, 12 from byte 80 and 4 from byte 104, which makes up
    // its 112 bytes.
    for (size_t k = 0; k < record.w.size(); ++k) record.w[k] = context.rom.u16(at + 80 + 2 * int64_t(k));
    for (size_t k = 0; k < record.lfo_word.size(); ++k) {
        record.lfo_word[k] = context.rom.u16(at + 104 + 2 * int64_t(k));
    }
    return record;
}

void write_system_lfo_words(const system_type_record& record, effect_type_words& words) {
    for (size_t k = 0; k < record.lfo_word.size(); ++k) words.lfo_word[k] = record.lfo_word[k];
}

int8_t system_level(const system_block_context& context) {
    return context.rom.s8(system_level_table + int64_t{system_level_stride} * context.system_kind + context.type_index);
}

uint16_t system_default_param(const system_block_context& context, int32_t n) {
    if (context.system_kind < 0 || context.system_kind >= system_kind_count) return 0;
    const type_directory_row& row = system_type_offsets[static_cast<size_t>(context.system_kind)];
    // n counts from 1, so n = 3 reads 4 bytes into the type's defaults.
    return context.rom.u16(static_cast<int64_t>(row.defaults) + int64_t{default_record_size} * context.type_index +
                           2 * (int64_t{n} - 1));
}

uint8_t lfo_rate_code(const program_rom& rom, int64_t p) {
    return rom.u8(lfo_rate_table + p);
}

uint16_t with_rate_code(uint16_t word, uint8_t rate) {
    // The high byte, which includes the waveform bits, is kept: 0x0C12 with rate 0x40 becomes
    // 0x0C40.
    return static_cast<uint16_t>((word & 0xFF00) | rate);
}

uint32_t delay_samples(const program_rom& rom, int64_t p) {
    // p is an index into a table of 16-bit entries, hence the factor 2, and not a time itself.
    return samples_from_tenths(rom.u16(delay_time_table + 2 * p));
}

system_equaliser design_system_equaliser(const system_block_context& context) {
    const auto& p = context.param;
    system_equaliser eq;
    // p counts from 0, so p[5] is parameter 6.
    first_order_coefficients(eq.low_shelf, context.rom, filter_type::first_order_low_shelf, 1, p[5], p[6]);
    first_order_coefficients(eq.high_shelf, context.rom, filter_type::first_order_high_shelf, 2, p[7], p[8]);
    return eq;
}

}  // namespace smu2000::native_fx
