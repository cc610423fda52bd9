#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "synth/mu2000/mu2000_module.hpp"
#include "synth/mu2000/native_fx/dump_only_values.hpp"
#include "synth/mu2000/native_fx/tests/kit/synthetic_program_rom.hpp"

namespace smu2000::testing {

enum class effect_list { reverb, chorus, variation };

// The six ROM files of an MU2000 built by the tests: a program ROM that carries the recognition marks (and
// whatever a test adds), four wave ROMs of a fixed byte pattern and a font ROM. Nothing in it comes from a real
// device.
class synthetic_rom_set {
public:
    static constexpr uint32_t wave_size = 0x800000;
    static constexpr uint32_t font_size = 4096;

    synthetic_rom_set();

    native_fx::testing::synthetic_program_rom& program() { return program_; }

    // A name of up to ten characters, padded with spaces, and the XG type of an entry of one effect list.
    void set_effect_type(effect_list list, int32_t index, std::string_view name, uint8_t msb, uint8_t lsb);
    // Ten raw name bytes.
    void set_effect_name_bytes(effect_list list, int32_t index, const std::array<uint8_t, 10>& bytes);

    // The GS reverb and chorus macro tables: a reverb character's 16-byte record, a reverb macro's pre-LPF, time and
    // XG type, a chorus macro's delay and depth, the pre-LPF values and the two reverb time tables (table 0 serves
    // characters 0 and 5).
    void set_gs_reverb_character(int32_t character, const std::array<uint8_t, 16>& record);
    void set_gs_reverb_macro(int32_t macro, uint8_t pre_lpf, uint8_t time, uint8_t type_msb, uint8_t type_lsb);
    void set_gs_chorus_macro(int32_t macro, uint8_t delay, uint8_t depth);
    void set_gs_pre_lpf_value(int32_t pre_lpf, uint8_t value);
    void set_gs_reverb_time_value(int32_t table, int32_t time, uint8_t value);

    // A text of the program ROM (a panel text at its offset), written as it is, without a terminating NUL.
    void set_text(uint32_t offset, std::string_view text);

    // A user performance of the bank that the engine loads.
    void set_user_performance(int32_t number, const std::array<uint8_t, 244>& record);

    // Random bytes over the whole program image, the recognition marks kept.
    void randomise_program(uint32_t seed);

    std::vector<uint8_t> program_bytes() const;
    // Wave ROM 0-3 (ic49, ic50, ic53, ic54).
    std::vector<uint8_t> wave(int32_t rom) const;
    std::vector<uint8_t> font() const;
    mu2000_rom_set rom_set() const;

    // The version values that this program image yields, so that the module takes it for the known version.
    native_fx::dump_only_values known_version_values() const;

private:
    void mark_recognisable();

    native_fx::testing::synthetic_program_rom program_;
};

// Dot row 0-7 of a character code in the synthetic font ROM: the space is blank, digits, capitals, a few signs and
// the state symbols have readable glyphs, codes 127-207 show the two bars of their heights (left in dots 4-3, right
// in dots 1-0, from the bottom row up), every other code a pattern of its own.
uint8_t synthetic_font_row(int32_t code, int32_t row);

// The byte that the synthetic wave ROM holds at an offset.
uint8_t synthetic_wave_byte(int32_t rom, uint32_t offset);

}  // namespace smu2000::testing
