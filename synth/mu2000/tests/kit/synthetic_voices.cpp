/*
 * Writes voices, key zones, drum kits and their lookup tables into a program ROM at fixed offsets.
 * An instrument entry points to a voice record, and a kit's note table points to note records that
 * either name an instrument or carry wave data themselves. Two orders matter: put_key_zone for
 * wave 0 comes before direct_wave_kit_note, which reads that zone back, and put_drum_kit comes
 * before put_kit_note, whose entry it would clear.
 */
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
// Counted in 16-bit words: 3552 of them make 1184 sets of three.
constexpr int32_t coefficient_rows = 37 * 96;  // every frequency and gain a part can choose
constexpr std::array<uint16_t, 3> flat_bass = {0xE05D, 0x1FA3, 0x2000};
constexpr std::array<uint16_t, 3> flat_treble = {0x0257, 0xFDA9, 0x2000};
constexpr uint32_t kit_table = 0x292250;
constexpr uint32_t kit_note_records = 0x283DD0;
constexpr uint32_t kit_record_stride = 48;
constexpr uint32_t instrument_voices = 0x283B50;
constexpr uint32_t direct_wave_pitches = 0x1E9298;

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
    // One low bit per element: three elements give 7. Element j starts 12 + 84 * j bytes in, so
    // element 1 is at +96.
    rom.put_u8(at, uint8_t((1u << elements.size()) - 1));
    rom.put_u8(at + 1, level);
    for (size_t j = 0; j < elements.size(); ++j) {
        for (size_t b = 0; b < elements[j].size(); ++b) rom.put_u8(uint32_t(at + 12 + 84 * j + b), elements[j][b]);
    }
}

void put_key_zone(native_fx::testing::synthetic_program_rom& rom, int32_t wave, uint8_t root_key, uint8_t highest_key,
                  uint32_t word, uint32_t loop_length) {
    // One 16-byte record per wave, so wave 3 is at offset 48. The index has 504 two-byte entries
    // before first_voice_record, which limits wave to 0-503.
    const uint32_t list = uint32_t(wave) * 16;
    rom.put_u16(zone_index + 2 * uint32_t(wave), uint16_t(list));
    const uint32_t z = zone_records + list;
    rom.put_u8(z + 1, root_key);
    rom.put_u8(z + 3, highest_key);
    rom.put_u8(z + 9, uint8_t(loop_length >> 16));
    rom.put_u16(z + 10, uint16_t(loop_length));
    // Together with the next line this stores a 25-bit address: 0x1000010 becomes 0x100 and
    // 0x0010.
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

kit_note_bytes instrument_kit_note(uint8_t number) {
    kit_note_bytes k{};
    k.fill(64);
    k[2] = 127;
    k[3] = 0;
    k[9] = 1;
    k[10] = 1;
    k[24] = 0;
    k[25] = number;
    k[29] = 0;
    return k;
}

kit_note_bytes direct_wave_kit_note(const native_fx::testing::synthetic_program_rom& rom, uint8_t key_byte) {
    kit_note_bytes k = instrument_kit_note(0);
    k[10] = 1;  // receive note on, and the decay-2 level: held near full
    k[11] = 0;  // cutoff index 0: open
    k[12] = 0;
    k[13] = 126;  // the fastest attack code
    k[14] = 0;
    k[15] = 0;
    k[20] = 0;
    k[24] = 255;
    k[25] = 0xFF;
    k[26] = 60;
    k[27] = 60;
    k[28] = key_byte;
    const native_fx::program_rom view = rom.view();
    // Follows the index entry of wave 0, then takes zone bytes 4-15, which include the loop length
    // and word address, into the last 12 bytes of the record.
    const int64_t zone = zone_records + view.u16(zone_index);
    for (int64_t b = 0; b < 12; ++b) k[size_t(30 + b)] = view.u8(zone + 4 + b);
    return k;
}

void put_drum_kit(native_fx::testing::synthetic_program_rom& rom, uint8_t kit, uint32_t table) {
    rom.put_u32(kit_table + 4 * uint32_t(kit), table);
    for (uint32_t key = 0; key < 128; ++key) rom.put_u16(table + 2 * key, 0xFFFF);
}

void put_kit_note(native_fx::testing::synthetic_program_rom& rom, uint32_t table, uint8_t key, uint32_t slot,
                  const kit_note_bytes& bytes) {
    // Slots 0-10 end below first_kit_table; slot 11 would cover bytes 528 to 569, past the 560
    // available, and run into it.
    const uint32_t entry = slot * kit_record_stride;
    rom.put_u16(table + 2 * uint32_t(key), uint16_t(entry));
    for (uint32_t b = 0; b < bytes.size(); ++b) rom.put_u8(kit_note_records + entry + b, bytes[b]);
}

void put_instrument_voice(native_fx::testing::synthetic_program_rom& rom, uint8_t number, uint32_t voice_at) {
    // The entry counts 2-byte units from first_voice_record, so voice_at must be even and not
    // below it: 0x200FE0 is stored as 0x80.
    rom.put_u32(instrument_voices + 4 * uint32_t(number & 0x7F), (voice_at - first_voice_record) / 2);
}

void put_direct_wave_pitch_table(native_fx::testing::synthetic_program_rom& rom) {
    for (int32_t cents = 0; cents <= 9600; ++cents) {
        // 7600 cents gives 1200 * 1024 / 1200 = 1024, and 5200 gives -1024, stored as 0xFC00 in
        // two's complement.
        rom.put_u16(direct_wave_pitches + 2 * uint32_t(cents), uint16_t(int16_t((cents - 6400) * 1024 / 1200)));
    }
}

}  // namespace smu2000::testing
