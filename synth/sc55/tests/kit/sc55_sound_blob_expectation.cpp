/*
 * Works out the expected blob straight from the ROM images and the builder's own lists. Curves and
 * key tables are reached through 16-bit pointers into the control ROM's bank at 0x30000, the other
 * tables through fixed offsets in the table ROM, and instrument records are plain slices. Groups
 * and samples come from SoundRoms instead of being read back from the image. The pieces then go
 * through sc55_write_sound_data.
 */
#include "synth/sc55/tests/kit/sc55_sound_blob_expectation.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

#include "synth/sc55/sound_data/sc55_sample_bank.hpp"
#include "synth/sc55/sound_data/sc55_sound_data.hpp"
#include "synth/sc55/sound_data/sc55_sound_data_blob.hpp"

namespace sc55test {
namespace {

using Bytes = std::vector<uint8_t>;

// Big-endian read; at() throws if either byte lies outside the image.
uint16_t be16(const Bytes& rom, size_t at) {
    return uint16_t((rom.at(at) << 8) | rom.at(at + 1));
}

// Byte n of a bank-3 run at pointer p.
uint8_t bank3(const Bytes& c, uint32_t p, uint32_t n) {
    // Offsets wrap inside the 64 KiB bank: pointer 0xFFF0 with n = 16 reads 0x30000, not 0x40000.
    return c.at(0x30000 + ((p + n) % 65536));
}

template <size_t N>
void bank3ByteTable(const Bytes& c, uint16_t p, std::array<uint8_t, N>& out) {
    for (uint32_t n = 0; n < N; ++n) out[n] = bank3(c, p, n);
}

void bank3WordTable(const Bytes& c, uint16_t p, std::array<uint16_t, 256>& out) {
    // Each byte wraps separately, so a word may have its high byte at 0x3FFFF and its low byte at
    // 0x30000.
    for (uint32_t n = 0; n < 256; ++n) out[n] = uint16_t(bank3(c, p, 2 * n) << 8 | bank3(c, p, 2 * n + 1));
}

void wordsAt(const Bytes& rom, size_t at, uint16_t* out, size_t count) {
    for (size_t i = 0; i < count; ++i) out[i] = be16(rom, at + 2 * i);
}

// `last` is inclusive: 0x6B0F to 0x6B8E is 128 bytes. `out` must have room for last - first + 1.
void bytesFromTo(const Bytes& rom, size_t first, size_t last, uint8_t* out) {
    std::copy(rom.begin() + std::ptrdiff_t(first), rom.begin() + std::ptrdiff_t(last + 1), out);
}

// Every table read from the sources the import names, one line per source.
std::unique_ptr<Sc55SoundTables> tablesFromSources(const Bytes& t, const Bytes& c) {
    auto x = std::make_unique<Sc55SoundTables>();
    wordsAt(t, 0x6F12, x->env_time_table.data(), 128);
    bytesFromTo(t, 0x6B0F, 0x6B8E, x->attenuation_curve.data());
    bytesFromTo(t, 0x6B8F, 0x6C8E, x->amplitude_curve.data());
    wordsAt(t, 0x67C6, x->follow_factor.data(), 256);
    for (size_t i = 0; i < 32; ++i) bank3ByteTable(c, be16(c, 0x3DC92 + 2 * i), x->key_curves[i]);
    bytesFromTo(t, 0x69C6, 0x6A46, x->bias_curve.data());
    for (size_t i = 0; i < 16; ++i) bank3ByteTable(c, be16(c, 0x3DC72 + 2 * i), x->bias_key_curves[i]);
    wordsAt(t, 0x7A32, x->portamento_rate_table.data(), 128);
    // Entry 0 is skipped, so pitch_key_tables[0] keeps its initial contents.
    for (size_t i = 1; i < 40; ++i) bank3WordTable(c, be16(c, 0x3DD32 + 2 * i), x->pitch_key_tables[i]);
    // The three depth tables overlap in the ROM. Each starts 22 bytes, or 11 words, after the one
    // before, so entry 192 of the joined array equals entry 11.
    wordsAt(t, 0x78C6, x->pitch_depth_tables.data(), 192);
    wordsAt(t, 0x78DC, x->pitch_depth_tables.data() + 192, 192);
    wordsAt(t, 0x78F2, x->pitch_depth_tables.data() + 384, 256);
    bytesFromTo(t, 0x79F2, 0x7AF1, x->pitch_depth_bytes.data());
    bytesFromTo(t, 0x7714, 0x7813, x->tvf_maps.resonance_limit.data());
    wordsAt(t, 0x7612, x->tvf_maps.cutoff_map.data(), 129);
    bytesFromTo(t, 0x7816, 0x7895, x->tvf_maps.resonance_ceiling.data());
    for (size_t i = 0; i < 16; ++i) bank3WordTable(c, be16(c, 0x3DCD2 + 2 * i), x->tvf_key_curves[i]);
    // These overlap too: the upper 128 words of the third table, from 0x7612, are also the first
    // 128 of the cutoff map.
    wordsAt(t, 0x74D2, x->tvf_depth_tables.data(), 192);
    wordsAt(t, 0x74FC, x->tvf_depth_tables.data() + 192, 192);
    wordsAt(t, 0x7512, x->tvf_depth_tables.data() + 384, 256);
    for (size_t i = 0; i < 32; ++i) bank3ByteTable(c, be16(c, 0x3DCF2 + 2 * i), x->tvf_time_key_curves[i]);
    wordsAt(t, 0x7012, x->lfo_rate_table.data(), 256);
    wordsAt(t, 0x7112, x->lfo_tables.data(), 256);
    wordsAt(t, 0x7212, x->lfo_tables.data() + 256, 128);
    wordsAt(t, 0x7312, x->lfo_tables.data() + 384, 128);
    bytesFromTo(t, 0x6C8F, 0x6D0F, x->pan_table.data());
    for (size_t i = 0; i < 32; ++i) {
        std::array<uint8_t, 256> curve{};
        // This pointer list starts eight entries into the one at 0x3DD32, so curve i shares its
        // pointer with pitch key table i + 8 but takes only the first 256 bytes.
        bank3ByteTable(c, be16(c, 0x3DD42 + 2 * i), curve);
        std::memcpy(x->pitch_env_key_curves[i].data(), curve.data(), 256);
    }
    for (uint16_t section = 2; section <= 14; ++section) sc55_table_present(*x, section) = 1;
    return x;
}

}  // namespace

std::vector<uint8_t> expected_sound_blob(const SoundRoms& roms) {
    Bytes curves;
    for (size_t i = 0; i < 16; ++i) {
        std::array<uint8_t, 256> curve{};
        // Pointers come from the table ROM, bytes from the control ROM. Curve 5 is pointed at
        // 0xFFF0 by build_sound_roms, so 16 of its bytes precede the wrap and 240 follow it.
        bank3ByteTable(roms.control, be16(roms.table, 0x111A + 2 * i), curve);
        curves.insert(curves.end(), curve.begin(), curve.end());
    }
    Sc55SampleBank bank;
    if (!sc55_build_sample_bank(bank, roms.groups, roms.samples)) return {};
    // 0xBD00 bytes are 224 records of 216 bytes; the 0x88B0 below are the other 162.
    const Bytes records(roms.control.begin() + 0x10000, roms.control.begin() + 0x1BD00);
    const Bytes extra(roms.control.begin() + 0x20000, roms.control.begin() + 0x288B0);
    return sc55_write_sound_data(records, curves, bank, *tablesFromSources(roms.table, roms.control), extra);
}

}  // namespace sc55test
