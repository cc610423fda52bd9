#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "synth/mu2000/native_fx/converter_steps.hpp"
#include "synth/mu2000/native_fx/program_rom.hpp"
#include "synth/mu2000/native_fx/type_directories.hpp"

namespace smu2000::native_fx::testing {

enum class type_directory { variation, insertion, extended };

// A 4 MiB program ROM built by the tests: zeroed, with big-endian writers and helpers that place type records and
// the shared tables at the offsets the effects read. Nothing in it comes from a real ROM.
class synthetic_program_rom {
public:
    static constexpr size_t rom_size = 4u << 20;

    synthetic_program_rom();

    program_rom view() const { return program_rom(bytes_); }

    void put_u8(uint32_t at, uint8_t v);
    void put_u16(uint32_t at, uint16_t v);
    void put_s16(uint32_t at, int16_t v) { put_u16(at, static_cast<uint16_t>(v)); }
    void put_u32(uint32_t at, uint32_t v);
    void put_float(uint32_t at, float v);
    // A value in [-1, 1) as a signed 16-bit Q15 word (rounded, saturated).
    void put_q15(uint32_t at, double v);

    // Variation and insertion type records (268 bytes) by directory, kind and record number.
    static const type_directory_row& row(type_directory directory, int32_t kind);
    void set_type_record_number(type_directory directory, int32_t kind, int32_t type_index, uint8_t record);
    uint32_t type_record_at(type_directory directory, int32_t kind, uint8_t record) const;
    void set_type_value(type_directory directory, int32_t kind, uint8_t record, int32_t j, double q15_value);
    void set_type_word(type_directory directory, int32_t kind, uint8_t record, int32_t k, uint16_t word);
    void set_type_lfo_word(type_directory directory, int32_t kind, uint8_t record, int32_t i, uint16_t word);
    void set_type_defaults(type_directory directory, int32_t kind, int32_t type_index,
                           const std::array<uint16_t, 16>& params);

    // System (chorus-block) type records (112 bytes): record numbers 0 and 1 are apart for every kind, kind 0 has
    // room for five.
    void set_system_record_number(int32_t system_kind, int32_t type_index, uint8_t record);
    uint32_t system_record_at(int32_t system_kind, uint8_t record) const;
    void set_system_value(int32_t system_kind, uint8_t record, int32_t k, double q15_value);
    void set_system_word(int32_t system_kind, uint8_t record, int32_t k, uint16_t word);
    void set_system_lfo_word(int32_t system_kind, uint8_t record, int32_t i, uint16_t word);
    void set_system_defaults(int32_t system_kind, int32_t type_index, const std::array<uint16_t, 16>& params);
    void set_system_level(int32_t system_kind, int32_t type_index, int8_t level);

    // Shared converter tables.
    void set_lfo_rate(int32_t p, uint8_t code) { put_u8(lfo_rate_table + uint32_t(p), code); }
    void set_lfo_phase(int32_t p, uint8_t code) { put_u8(lfo_phase_table + uint32_t(p), code); }
    void set_delay_time(int32_t p, uint16_t tenths) { put_u16(delay_time_table + 2 * uint32_t(p), tenths); }
    void set_mix_curve(int32_t i, int16_t v) { put_s16(mix_curve_table + 2 * uint32_t(i), v); }
    void set_alt_mix_curve(int32_t i, int16_t v) { put_s16(alt_mix_curve_table + 2 * uint32_t(i), v); }
    void set_level(uint8_t selector, int32_t kind, int32_t type_index, uint8_t level);
    void set_eq_frequency(int32_t i, float k) { put_float(eq_frequency_table + 4 * uint32_t(i), k); }
    void set_eq_gain(int32_t n, float g) { put_float(eq_gain_table + 4 * uint32_t(n), g); }
    void set_eq_stage_gain(int32_t n, float s) { put_float(eq_stage_gain_table + 4 * uint32_t(n), s); }
    void set_chorus_depth(int32_t i, int16_t a, int16_t b);
    void set_detune_ratio(int32_t i, float ratio) { put_float(detune_ratio_table + 4 * uint32_t(i), ratio); }
    // Output level float i of the drive families.
    void set_output_level(int32_t i, float level) { put_float(output_level_floats + 4 * uint32_t(i), level); }

    // Plausible contents for every shared table (see the .cpp); tests override single entries.
    void fill_standard_tables();

private:
    std::vector<uint8_t> bytes_;
};

// Frequency in Hz of entry i of the standard filter-frequency table.
double standard_eq_frequency(int32_t i);
// Gain factor G(n) and per-stage gain S(n) of the standard tables: 1 dB per step around n = 12, S squared is G.
double standard_eq_gain(int32_t n);
double standard_eq_stage_gain(int32_t n);
// The standard delay-time table: parameter p is p milliseconds (p x 10 tenths).
uint16_t standard_delay_tenths(int32_t p);
// The standard output level floats of the drive families: entry i is i / 4.
float standard_output_level(int32_t i);
// The standard detune ratios: entry i is (i - 64) cents.
double standard_detune_ratio(int32_t i);

}  // namespace smu2000::native_fx::testing
