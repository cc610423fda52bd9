/*
 * Builds a program ROM image in memory, starting from zeroed bytes. Setters turn a kind, record or
 * table index into an address through the offset tables, then store big-endian values through the
 * put functions. A type index reaches its record through a one-byte record number, so linking a
 * type to a record and filling that record are separate calls. The standard tables come from
 * closed formulas that are also callable on their own.
 */
#include "synth/mu2000/native_fx/tests/kit/synthetic_program_rom.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace smu2000::native_fx::testing {

synthetic_program_rom::synthetic_program_rom() : bytes_(rom_size, 0) {}

void synthetic_program_rom::put_u8(uint32_t at, uint8_t v) {
    // The checked access throws for an address past the image. A wider put that straddles the end
    // has already stored its leading bytes by then.
    bytes_.at(at) = v;
}

void synthetic_program_rom::put_u16(uint32_t at, uint16_t v) {
    // High byte first: 0x1234 puts 0x12 at the address and 0x34 after it.
    put_u8(at, static_cast<uint8_t>(v >> 8));
    put_u8(at + 1, static_cast<uint8_t>(v));
}

void synthetic_program_rom::put_u32(uint32_t at, uint32_t v) {
    put_u16(at, static_cast<uint16_t>(v >> 16));
    put_u16(at + 2, static_cast<uint16_t>(v));
}

void synthetic_program_rom::put_float(uint32_t at, float v) {
    put_u32(at, std::bit_cast<uint32_t>(v));
}

void synthetic_program_rom::put_q15(uint32_t at, double v) {
    // 0.5 becomes 16384 and -1.0 becomes -32768, but 1.0 scales to 32768 and is held at 32767,
    // because the cast to 16 bits cannot represent it.
    const double scaled = std::clamp(std::round(v * 32768.0), -32768.0, 32767.0);
    put_s16(at, static_cast<int16_t>(scaled));
}

const type_directory_row& synthetic_program_rom::row(type_directory directory, int32_t kind) {
    // A negative kind turns into a huge index here, so the lookups below throw instead of reading
    // before the table.
    const auto k = static_cast<size_t>(kind);
    switch (directory) {
        case type_directory::variation:
            return variation_type_offsets.at(k);
        case type_directory::insertion:
            return insertion_type_offsets.at(k);
        case type_directory::extended:
            break;
    }
    return extended_type_offsets.at(k);
}

void synthetic_program_rom::set_type_record_number(type_directory directory, int32_t kind, int32_t type_index,
                                                   uint8_t record) {
    // Several type indexes may be given the same record number and then share its contents.
    put_u8(row(directory, kind).types + uint32_t(type_index), record);
}

uint32_t synthetic_program_rom::type_record_at(type_directory directory, int32_t kind, uint8_t record) const {
    return row(directory, kind).records + effect_type_record_size * record;
}

void synthetic_program_rom::set_type_value(type_directory directory, int32_t kind, uint8_t record, int32_t j,
                                           double q15_value) {
    put_q15(type_record_at(directory, kind, record) + 2 * uint32_t(j), q15_value);
}

void synthetic_program_rom::set_type_word(type_directory directory, int32_t kind, uint8_t record, int32_t k,
                                          uint16_t word) {
    // Words start at byte 192, behind 96 two-byte values, so a value index must stay below 96 or
    // it lands here.
    put_u16(type_record_at(directory, kind, record) + 192 + 2 * uint32_t(k), word);
}

void synthetic_program_rom::set_type_lfo_word(type_directory directory, int32_t kind, uint8_t record, int32_t i,
                                              uint16_t word) {
    // LFO words start at byte 256, which leaves room for 32 words before them.
    put_u16(type_record_at(directory, kind, record) + 256 + 2 * uint32_t(i), word);
}

void synthetic_program_rom::set_type_defaults(type_directory directory, int32_t kind, int32_t type_index,
                                              const std::array<uint16_t, 16>& params) {
    // Defaults are indexed by type, not by record number, so types that share a record still have
    // their own.
    const uint32_t at = row(directory, kind).defaults + default_record_size * uint32_t(type_index);
    for (size_t n = 0; n < params.size(); ++n) put_u16(at + 2 * uint32_t(n), params[n]);
}

void synthetic_program_rom::set_system_record_number(int32_t system_kind, int32_t type_index, uint8_t record) {
    put_u8(system_type_offsets.at(size_t(system_kind)).types + uint32_t(type_index), record);
}

uint32_t synthetic_program_rom::system_record_at(int32_t system_kind, uint8_t record) const {
    uint32_t step = uint32_t{record} * system_type_record_size;
    // For kinds other than 0 only the low byte of the step counts: a product of 0x180 lands at
    // 0x80, so records can overlap. Kind 0 uses the full product.
    if (system_kind != 0) step &= 0xFF;
    return system_type_offsets.at(size_t(system_kind)).records + step;
}

void synthetic_program_rom::set_system_value(int32_t system_kind, uint8_t record, int32_t k, double q15_value) {
    put_q15(system_record_at(system_kind, record) + 2 * uint32_t(k), q15_value);
}

void synthetic_program_rom::set_system_word(int32_t system_kind, uint8_t record, int32_t k, uint16_t word) {
    // A system record holds 40 values in its first 80 bytes, then 12 words up to the LFO words at
    // 104.
    put_u16(system_record_at(system_kind, record) + 80 + 2 * uint32_t(k), word);
}

void synthetic_program_rom::set_system_lfo_word(int32_t system_kind, uint8_t record, int32_t i, uint16_t word) {
    put_u16(system_record_at(system_kind, record) + 104 + 2 * uint32_t(i), word);
}

void synthetic_program_rom::set_system_defaults(int32_t system_kind, int32_t type_index,
                                                const std::array<uint16_t, 16>& params) {
    const uint32_t at =
        system_type_offsets.at(size_t(system_kind)).defaults + default_record_size * uint32_t(type_index);
    for (size_t n = 0; n < params.size(); ++n) put_u16(at + 2 * uint32_t(n), params[n]);
}

void synthetic_program_rom::set_system_level(int32_t system_kind, int32_t type_index, int8_t level) {
    // The signed level is stored as its two's complement byte, so -1 becomes 0xFF.
    put_u8(system_level_table + uint32_t(system_level_stride * system_kind + type_index), static_cast<uint8_t>(level));
}

void synthetic_program_rom::set_level(uint8_t selector, int32_t kind, int32_t type_index, uint8_t level) {
    // Selector 1 picks the variation table; any other value picks the insertion table.
    const uint32_t table = selector == 1 ? variation_level_table : insertion_level_table;
    put_u8(table + uint32_t(kind * level_table_stride + type_index), level);
}

void synthetic_program_rom::set_chorus_depth(int32_t i, int16_t a, int16_t b) {
    put_s16(chorus_depth_table_a + 2 * uint32_t(i), a);
    put_s16(chorus_depth_table_b + 2 * uint32_t(i), b);
}

double standard_eq_frequency(int32_t i) {
    // Six steps per octave from 20 Hz: index 6 is 40 Hz, index 60 is 20480 Hz.
    return 20.0 * std::pow(2.0, i / 6.0);
}
double standard_eq_gain(int32_t n) {
    // Decibel steps around unity at 12: 0 is -12 dB, 24 is +12 dB.
    return std::pow(10.0, (n - 12) / 20.0);
}
double standard_eq_stage_gain(int32_t n) {
    // Half the decibels of the full gain, so two such stages in series multiply to it.
    return std::pow(10.0, (n - 12) / 40.0);
}
uint16_t standard_delay_tenths(int32_t p) {
    return static_cast<uint16_t>(10 * p);
}
float standard_output_level(int32_t i) {
    return static_cast<float>(i) / 4.0f;
}
double standard_detune_ratio(int32_t i) {
    // One-cent steps around unity at 64.
    return std::pow(2.0, (i - 64) / 1200.0);
}

// Overwrites whole tables, so call it before setting single entries that differ from the standard
// ones.
void synthetic_program_rom::fill_standard_tables() {
    for (int32_t i = 0; i <= 60; ++i) {
        // The tangent of pi times frequency over sample rate stays finite and positive because the
        // top entry, 20480 Hz, is below half of 44100.
        set_eq_frequency(i, static_cast<float>(std::tan(std::numbers::pi * standard_eq_frequency(i) / 44100.0)));
    }
    for (int32_t n = 0; n <= 24; ++n) {
        set_eq_gain(n, static_cast<float>(standard_eq_gain(n)));
        set_eq_stage_gain(n, static_cast<float>(standard_eq_stage_gain(n)));
    }
    for (int32_t p = 0; p < 128; ++p) {
        set_lfo_rate(p, static_cast<uint8_t>(p));
        // Phases repeat every 16 entries: 17 stores 1.
        set_lfo_phase(p, static_cast<uint8_t>(p & 15));
        set_delay_time(p, standard_delay_tenths(p));
        set_chorus_depth(p, static_cast<int16_t>(4 * p), static_cast<int16_t>(2 * p));
    }
    for (int32_t i = 0; i <= 128; ++i) {
        // A quarter sine over 129 entries, both ends included: the middle entry, 64, is 23170,
        // while the linear alternative curve gives 16384 there.
        const double wet = std::sin(std::numbers::pi / 2 * i / 128.0);
        set_mix_curve(i, static_cast<int16_t>(std::lround(32767 * wet)));
        set_alt_mix_curve(i, static_cast<int16_t>(std::lround(32767.0 * i / 128.0)));
    }
    // The detune ratios end where the chorus depth tables begin.
    for (int32_t i = 0; i < 122; ++i) set_detune_ratio(i, static_cast<float>(standard_detune_ratio(i)));
    for (int32_t i = 0; i < 128; ++i) set_output_level(i, standard_output_level(i));
    // Unity output level for every system type: each family scales the byte 32 to a gain of 1.
    for (int32_t kind = 0; kind < system_kind_count; ++kind) {
        for (int32_t type = 0; type < system_level_stride; ++type) set_system_level(kind, type, 32);
    }
}

}  // namespace smu2000::native_fx::testing
