/*
 * Keeps one program ROM image in memory, writes table entries into it at fixed offsets, and
 * computes the wave and font images from formulas whenever they are asked for. The constructor
 * puts in the recognition marks, the setters then overwrite single entries, and rom_set copies
 * everything out. randomise_program wipes what the setters wrote before it, so it has to come
 * first. known_version_values hashes the image as it stands, so it belongs after the last change.
 * Keeping an index within its table is up to the caller.
 */
#include "synth/mu2000/tests/kit/synthetic_rom_set.hpp"

#include <algorithm>
#include <random>

namespace smu2000::testing {
namespace {

// Byte offsets of one list: pairs holds two bytes per entry, the type's MSB and LSB, and names
// holds ten.
struct list_layout {
    uint32_t pairs;
    uint32_t names;
};

// Where the effect-type lists lie in the program ROM.
list_layout layout(effect_list list) {
    // The offsets fix the capacities: reverb has 2812505 - 2812467 = 38 bytes of pairs, so 19
    // entries, and chorus has 42 bytes, so 21. A higher index lands in the next list. Variation
    // leaves the switch and takes the return below it.
    switch (list) {
        case effect_list::reverb:
            return {2812467, 2812783};
        case effect_list::chorus:
            return {2812505, 2812973};
        case effect_list::variation:
            break;
    }
    return {2812547, 2813183};
}

// 2812783 - 2812547 = 236 bytes lie between the variation pairs and the reverb names, room for 118
// entries, 0 to 117.
constexpr int32_t last_variation = 117;

// A small 5 x 7 face for the digits, capitals, a few signs and the panel's state symbols, so that a painted
// display can be read by eye.
struct font_glyph {
    uint8_t code;
    // Top row first; the low five bits are the dots, and bit 4 is the leftmost.
    std::array<uint8_t, 8> rows;
};
constexpr std::array<font_glyph, 51> font_glyphs = {{
    {16, {0x08, 0x0C, 0x0E, 0x0F, 0x0E, 0x0C, 0x08, 0x00}}, {17, {0x08, 0x0C, 0x0A, 0x09, 0x0A, 0x0C, 0x08, 0x00}},
    {21, {0x00, 0x04, 0x0E, 0x1F, 0x0E, 0x04, 0x00, 0x00}}, {22, {0x00, 0x04, 0x0A, 0x11, 0x0A, 0x04, 0x00, 0x00}},
    {29, {0x1C, 0x14, 0x1C, 0x10, 0x10, 0x00, 0x00, 0x00}}, {30, {0x14, 0x14, 0x14, 0x1C, 0x00, 0x00, 0x00, 0x00}},
    {33, {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04, 0x00}}, {43, {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00, 0x00}},
    {45, {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00, 0x00}}, {47, {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00, 0x00}},
    {48, {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E, 0x00}}, {49, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E, 0x00}},
    {50, {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F, 0x00}}, {51, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E, 0x00}},
    {52, {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02, 0x00}}, {53, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E, 0x00}},
    {54, {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E, 0x00}}, {55, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08, 0x00}},
    {56, {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E, 0x00}}, {57, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C, 0x00}},
    {58, {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00, 0x00}}, {61, {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {63, {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04, 0x00}}, {65, {0x0E, 0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x00}},
    {66, {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E, 0x00}}, {67, {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E, 0x00}},
    {68, {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C, 0x00}}, {69, {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F, 0x00}},
    {70, {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10, 0x00}}, {71, {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F, 0x00}},
    {72, {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11, 0x00}}, {73, {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E, 0x00}},
    {74, {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C, 0x00}}, {75, {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11, 0x00}},
    {76, {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F, 0x00}}, {77, {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11, 0x00}},
    {78, {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x00}}, {79, {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E, 0x00}},
    {80, {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10, 0x00}}, {81, {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D, 0x00}},
    {82, {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11, 0x00}}, {83, {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E, 0x00}},
    {84, {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x00}}, {85, {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E, 0x00}},
    {86, {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04, 0x00}}, {87, {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A, 0x00}},
    {88, {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11, 0x00}}, {89, {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x00}},
    {90, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F, 0x00}}, {91, {0x0E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0E, 0x00}},
    {93, {0x0E, 0x02, 0x02, 0x02, 0x02, 0x02, 0x0E, 0x00}},
}};

// Records of 16 bytes; 8 of them fill the 0x80 bytes up to gs_reverb_macros.
constexpr uint32_t gs_reverb_characters = 0x1B95CD;
constexpr uint32_t gs_reverb_macros = 0x1B964D;
constexpr uint32_t gs_chorus_macros = 0x1B96FF;
constexpr uint32_t gs_pre_lpf_values = 0x1B9734;
constexpr std::array<uint32_t, 2> gs_time_tables = {0x1B973C, 0x1B97BC};
constexpr uint32_t gs_reverb_macro_types = 0x1B983C;
constexpr uint32_t user_performances = 2762128;

}  // namespace

uint8_t synthetic_font_row(int32_t code, int32_t row) {
    if (code == ' ') return 0;
    for (const font_glyph& g : font_glyphs) {
        if (g.code == code) return g.rows[size_t(row & 7)];
    }
    // These 81 codes hold two heights of 0-8: code 159 is 32 above 127, so left is 3 and right is
    // 5. In row 4, from_bottom is 3, so only the right bar is lit (0x03); in row 7 both are
    // (0x1B).
    if (code >= 127 && code <= 207) {
        const int32_t left = (code - 127) / 9, right = (code - 127) % 9;
        const int32_t from_bottom = 7 - row;
        return uint8_t((left > from_bottom ? 0x18 : 0) | (right > from_bottom ? 0x03 : 0));
    }
    // The shift binds tighter than the XOR. For code 97, row 0: 3589 >> 1 = 1794, XOR 97 = 1891,
    // and the low five bits give 3.
    return uint8_t(((code * 37 + row * 11) >> 1 ^ code) & 0x1F);
}

// The sum wraps to its low byte. Offset times 7 alone would repeat every 256 bytes; the offset >>
// 9 term shifts the pattern by one every 512 bytes, and each ROM number shifts it by 31. ROM 1 at
// offset 512 gives 3584 + 31 + 1 + 1 = 3617, so 33.
uint8_t synthetic_wave_byte(int32_t rom, uint32_t offset) {
    return static_cast<uint8_t>(offset * 7u + uint32_t(rom) * 31u + (offset >> 9) + 1u);
}

synthetic_rom_set::synthetic_rom_set() {
    mark_recognisable();
}

void synthetic_rom_set::mark_recognisable() {
    for (effect_list list : {effect_list::reverb, effect_list::chorus, effect_list::variation}) {
        set_effect_type(list, 0, "No Effect", 0, 0);
    }
    set_effect_type(effect_list::variation, last_variation, "Last", 0x40, 0);
}

void synthetic_rom_set::randomise_program(uint32_t seed) {
    // The sequence of mt19937 is fixed by the C++ standard, so a seed gives the same image on
    // every platform.
    std::mt19937 random(seed);
    for (uint32_t at = 0; at < native_fx::testing::synthetic_program_rom::rom_size; ++at) {
        program_.put_u8(at, static_cast<uint8_t>(random()));
    }
    mark_recognisable();
}

void synthetic_rom_set::set_effect_type(effect_list list, int32_t index, std::string_view name, uint8_t msb,
                                        uint8_t lsb) {
    std::array<uint8_t, 10> bytes;
    bytes.fill(' ');
    // Longer names are cut at ten bytes and shorter ones keep the spaces; no terminator is stored.
    std::copy_n(name.begin(), std::min<size_t>(name.size(), bytes.size()), bytes.begin());
    set_effect_name_bytes(list, index, bytes);
    const list_layout at = layout(list);
    program_.put_u8(at.pairs + 2 * uint32_t(index), msb);
    program_.put_u8(at.pairs + 2 * uint32_t(index) + 1, lsb);
}

void synthetic_rom_set::set_effect_name_bytes(effect_list list, int32_t index, const std::array<uint8_t, 10>& bytes) {
    const uint32_t at = layout(list).names + 10 * uint32_t(index);
    for (size_t i = 0; i < bytes.size(); ++i) program_.put_u8(at + uint32_t(i), bytes[i]);
}

void synthetic_rom_set::set_gs_reverb_character(int32_t character, const std::array<uint8_t, 16>& record) {
    for (size_t i = 0; i < record.size(); ++i)
        program_.put_u8(gs_reverb_characters + 16 * uint32_t(character) + i, record[i]);
}

// Fills bytes 0 and 2 of the macro's 6-byte record and leaves the others as they are. The type is
// in a separate table: for macro 2 the record is at 0x1B9659 and the type at 0x1B9840.
void synthetic_rom_set::set_gs_reverb_macro(int32_t macro, uint8_t pre_lpf, uint8_t time, uint8_t type_msb,
                                            uint8_t type_lsb) {
    program_.put_u8(gs_reverb_macros + 6 * uint32_t(macro), pre_lpf);
    program_.put_u8(gs_reverb_macros + 6 * uint32_t(macro) + 2, time);
    program_.put_u8(gs_reverb_macro_types + 2 * uint32_t(macro), type_msb);
    program_.put_u8(gs_reverb_macro_types + 2 * uint32_t(macro) + 1, type_lsb);
}

void synthetic_rom_set::set_gs_chorus_macro(int32_t macro, uint8_t delay, uint8_t depth) {
    program_.put_u8(gs_chorus_macros + 7 * uint32_t(macro), delay);
    program_.put_u8(gs_chorus_macros + 7 * uint32_t(macro) + 2, depth);
}

void synthetic_rom_set::set_gs_pre_lpf_value(int32_t pre_lpf, uint8_t value) {
    program_.put_u8(gs_pre_lpf_values + uint32_t(pre_lpf), value);
}

void synthetic_rom_set::set_gs_reverb_time_value(int32_t table, int32_t time, uint8_t value) {
    program_.put_u8(gs_time_tables[size_t(table)] + uint32_t(time), value);
}

void synthetic_rom_set::set_text(uint32_t offset, std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) program_.put_u8(offset + uint32_t(i), uint8_t(text[i]));
}

// Records of 244 bytes follow each other: number 1 starts at 2762372.
void synthetic_rom_set::set_user_performance(int32_t number, const std::array<uint8_t, 244>& record) {
    for (size_t i = 0; i < record.size(); ++i)
        program_.put_u8(user_performances + 244 * uint32_t(number) + i, record[i]);
}

std::vector<uint8_t> synthetic_rom_set::program_bytes() const {
    const native_fx::program_rom view = program_.view();
    std::vector<uint8_t> bytes(view.size());
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = view.u8(int64_t(i));
    return bytes;
}

std::vector<uint8_t> synthetic_rom_set::wave(int32_t rom) const {
    std::vector<uint8_t> bytes(wave_size);
    for (uint32_t i = 0; i < wave_size; ++i) bytes[i] = synthetic_wave_byte(rom, i);
    return bytes;
}

std::vector<uint8_t> synthetic_rom_set::font() const {
    std::vector<uint8_t> bytes(font_size);
    for (uint32_t i = 0; i < font_size; ++i) {
        // A code takes 16 bytes, so 4096 bytes cover 256 codes: byte 1043 is row 3 of code 65.
        const int32_t row = int32_t(i % 16);
        bytes[i] = row < 8 ? synthetic_font_row(int32_t(i / 16), row) : 0x1F;  // rows 8-15 are never shown
    }
    return bytes;
}

mu2000_rom_set synthetic_rom_set::rom_set() const {
    // The initialisers are positional, so their order has to match the members of mu2000_rom_set.
    return {program_bytes(), font(), wave(0), wave(1), wave(2), wave(3)};
}

native_fx::dump_only_values synthetic_rom_set::known_version_values() const {
    const native_fx::program_rom view = program_.view();
    // 32-bit FNV-1a, with its standard start value and prime, run as one hash over three 8-byte
    // fields; their order affects the result.
    uint32_t check = 2166136261u;
    for (uint32_t field : {2100962u, 2727360u, 2735596u}) {
        for (uint32_t i = 0; i < 8; ++i) check = (check ^ view.u8(field + i)) * 16777619u;
    }
    // The remaining values stay the shipped ones; only the two that depend on this image are
    // replaced.
    native_fx::dump_only_values values = native_fx::shipped_dump_only_values;
    values.program_version_check = check;
    values.program_version_word = view.u16(1818480);
    return values;
}

}  // namespace smu2000::testing
