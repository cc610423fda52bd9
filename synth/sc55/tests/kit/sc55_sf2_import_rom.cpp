/*
 * Builds the matching halves of an import test: a sample bank whose descriptors point at fixed
 * wave addresses, and wave images with sines placed at those addresses. Instrument records refer
 * to the bank's sample groups, and presets and the rhythm block refer to the instruments. The
 * numbers on both sides must be changed together. The records are patched before the blob is
 * written, since the blob is made from them.
 */
#include "synth/sc55/tests/kit/sc55_sf2_import_rom.hpp"

#include <cmath>

#include "synth/sc55/sound_data/sc55_sound_data_blob.hpp"
#include "synth/sc55/tests/kit/sc55_sound_blob_builder.hpp"
#include "synth/sc55/tests/kit/sc55_wave_builder.hpp"

namespace sc55test {
namespace {

constexpr uint32_t kSineFrames = 1024;

Sc55SampleGroup uniformGroup(uint16_t id, uint16_t sample) {
    return split_group(id, 127, sample, sample);
}

Sc55Sample sineSample(uint16_t id, uint32_t image, uint32_t start, uint8_t level, bool oneShot) {
    Sc55Sample s{};
    s.id = id;
    // The image number sits above a 21-bit offset, so start must stay below 0x200000. Image 1 with
    // start 0x10000 gives 0x210000, stored as 0x21, 0x00, 0x00.
    const uint32_t address = image << 21 | start;
    // The last frame's offset from the start, not a count: 1023, stored as 3 and 255.
    const uint32_t endOffset = kSineFrames - 1;
    const uint32_t loopLength = kSineFrames - 1;
    s.descriptor[0] = level;
    s.descriptor[1] = uint8_t(address >> 16), s.descriptor[2] = uint8_t(address >> 8);
    s.descriptor[3] = uint8_t(address);
    s.descriptor[6] = uint8_t(endOffset >> 8), s.descriptor[7] = uint8_t(endOffset);
    s.descriptor[8] = uint8_t(loopLength >> 8), s.descriptor[9] = uint8_t(loopLength);
    s.descriptor[10] = oneShot ? 0x02 : 0x00;
    s.descriptor[11] = 60;
    return s;
}

void setGroup(std::vector<uint8_t>& records, uint32_t instrument, int partial, uint16_t group) {
    // The group is the third and fourth byte of a 92-byte partial, and the partials start at 32
    // and 124 of a 216-byte record. Instrument 5, partial 1 is therefore at 1080 + 126 = 1206.
    const size_t at = size_t(instrument) * 216 + (partial == 0 ? 34 : 126);
    records.at(at) = uint8_t(group >> 8);
    records.at(at + 1) = uint8_t(group);
}

void putRhythmKey(std::vector<uint8_t>& rhythm, uint32_t set, uint32_t key, uint16_t instrument, uint8_t playKey) {
    // Sets of 1164 bytes follow a 128-byte program map. For set 1, key 36, the base is 1292, the
    // instrument word is at 1364 and the play key at 1712.
    const size_t base = 128 + size_t(set) * 1164;
    rhythm.at(base + 2 * key) = uint8_t(instrument >> 8);
    rhythm.at(base + 2 * key + 1) = uint8_t(instrument);
    rhythm.at(base + 384 + key) = playKey;
}

}  // namespace

Sc55SampleBank import_rom_bank() {
    Sc55SampleBank bank;
    sc55_build_sample_bank(bank,
                           {split_group(kMelodicGroup, 59, 0, 1), uniformGroup(kDrumGroup, 2),
                            uniformGroup(kSilentGroup, kSc55SilentZone)},
                           {sineSample(0, 0, 0x10000, 100, false), sineSample(1, 0, 0x20000, 100, false),
                            sineSample(2, 1, 0x10000, 90, true)});
    return bank;
}

ImportRom import_rom(const Sc55SampleBank& bank) {
    ImportRom rom;
    std::vector<uint8_t> records = instrument_records(224, {kMelodicGroup});
    for (uint32_t i = 200; i <= 210; ++i) setGroup(records, i, 0, kDrumGroup);
    setGroup(records, 5, 1, kSilentGroup);
    const std::vector<uint8_t> extra = instrument_records(162, {kMelodicGroup});
    std::vector<uint8_t> curves(4096);
    // The cast wraps every 256 entries, so the 4096 bytes are 16 identity curves in a row.
    for (size_t i = 0; i < curves.size(); ++i) curves[i] = uint8_t(i);
    auto tables = patterned_tables(14);
    for (size_t k = 0; k < 128; ++k) tables->attenuation_curve[k] = uint8_t(2 * (127 - k));
    for (size_t i = 0; i < 256; ++i) {
        tables->amplitude_curve[i] = uint8_t(std::lround(255.0 * std::exp2((double(i) - 255.0) / 16.0)));
    }
    rom.blob = sc55_write_sound_data(records, curves, bank, *tables, extra);

    // 0xFFFF marks a slot with no instrument. The index is bank * 128 + program, so bank 8 program
    // 4 is entry 1028.
    rom.presets.assign(128 * 128, 0xFFFF);
    for (uint16_t p = 0; p < 128; ++p) rom.presets[p] = p;
    rom.presets[8 * 128 + 4] = 150;
    rom.rhythm.assign(16552, 0);
    for (size_t p = 0; p < 128; ++p) rom.rhythm[p] = 0xFF;
    for (uint32_t set = 0; set < 14; ++set) {
        // Gives every key of the 14 sets a default entry; the real keys are written afterwards and
        // would be lost if this ran later.
        for (uint32_t key = 0; key < 128; ++key) putRhythmKey(rom.rhythm, set, key, 0, 0x80);
    }
    rom.rhythm[0] = 0;
    rom.rhythm[25] = 1;
    // Key 35 gets instrument 200 and key 44 gets 209, each with its own number as play key.
    for (uint32_t key = 35; key <= 44; ++key) putRhythmKey(rom.rhythm, 0, key, uint16_t(200 + key - 35), uint8_t(key));
    putRhythmKey(rom.rhythm, 1, 36, 210, 38);

    // The places repeat the starts given in import_rom_bank: samples 0 and 1 are in image 0,
    // sample 2 in image 1. The third image is silent.
    WaveImageBuilder a, b;
    a.place(0x10000, sine_samples(kSineFrames, 64, kSineAmplitude, 8));
    a.place(0x20000, sine_samples(kSineFrames, 64, kSineAmplitude / 4, 6));
    b.place(0x10000, sine_samples(kSineFrames, 64, kSineAmplitude / 2, 7));
    rom.waves = {a.image(), b.image(), std::vector<uint8_t>(0x100000, 0)};
    return rom;
}

}  // namespace sc55test
