#include "synth/mu2000/tests/kit/synthetic_voices.hpp"

#include <array>

namespace smu2000::testing {
namespace {

constexpr uint32_t zone_index = 0x200AF0;
constexpr uint32_t zone_records = 0x1F55A0;
constexpr uint32_t cutoff_table = 0x1E5B58;
constexpr uint32_t attack_codes = 0x1F4DB8;
constexpr uint32_t release_codes = 0x1F4EB8;
constexpr uint32_t bass_coefficients = 0x1EDD98;
constexpr uint32_t treble_coefficients = 0x1F0298;
constexpr int32_t coefficient_rows = 37 * 96;  // every frequency and gain a part can choose
constexpr std::array<uint16_t, 3> flat_bass = {0xE05D, 0x1FA3, 0x2000};
constexpr std::array<uint16_t, 3> flat_treble = {0x0257, 0xFDA9, 0x2000};

}  // namespace

element_bytes neutral_element() {
    element_bytes e{};
    e[5] = 127;
    e[7] = 127;
    e[17] = 64;
    e[18] = 64;
    e[19] = 6;
    e[20] = 60;
    for (size_t i = 21; i <= 34; ++i) e[i] = 64;
    e[46] = 64;
    e[47] = 64;
    e[48] = 64;
    e[54] = 64;
    e[55] = 64;
    e[59] = 128;
    e[70] = 64;
    e[73] = 63;
    e[76] = 63;
    e[77] = 127;
    e[78] = 127;
    e[81] = 64;
    return e;
}

void put_voice(native_fx::testing::synthetic_program_rom& rom, uint32_t at, uint8_t level,
               std::span<const element_bytes> elements) {
    rom.put_u8(at, uint8_t((1u << elements.size()) - 1));
    rom.put_u8(at + 1, level);
    for (size_t j = 0; j < elements.size(); ++j) {
        for (size_t b = 0; b < elements[j].size(); ++b) rom.put_u8(uint32_t(at + 12 + 84 * j + b), elements[j][b]);
    }
}

void put_key_zone(native_fx::testing::synthetic_program_rom& rom, int32_t wave, uint8_t root_key, uint8_t highest_key,
                  uint32_t word, uint32_t loop_length) {
    const uint32_t list = uint32_t(wave) * 16;
    rom.put_u16(zone_index + 2 * uint32_t(wave), uint16_t(list));
    const uint32_t z = zone_records + list;
    rom.put_u8(z + 1, root_key);
    rom.put_u8(z + 3, highest_key);
    rom.put_u8(z + 9, uint8_t(loop_length >> 16));
    rom.put_u16(z + 10, uint16_t(loop_length));
    rom.put_u16(z + 12, uint16_t(word >> 16 & 0x1FF));
    rom.put_u16(z + 14, uint16_t(word));
}

void put_open_voice_tables(native_fx::testing::synthetic_program_rom& rom) {
    rom.put_u16(cutoff_table, 4095);
    rom.put_u8(attack_codes + 126, 0xFF);
    rom.put_u8(release_codes + 126, 0x60);
    for (int32_t row = 0; row < coefficient_rows; row += 3) {
        for (uint32_t i = 0; i < 3; ++i) {
            rom.put_u16(bass_coefficients + 2 * (uint32_t(row) + i), flat_bass[i]);
            rom.put_u16(treble_coefficients + 2 * (uint32_t(row) + i), flat_treble[i]);
        }
    }
}

}  // namespace smu2000::testing
