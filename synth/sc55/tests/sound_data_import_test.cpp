/*
 * Runs the sound-data import on generated ROM pairs and checks the blob it makes, the data loaded
 * back from that blob and the messages of its failures. A typical test builds a table ROM and a
 * control ROM, overrides the known ROM digests and the expected blob digest, then imports. Both
 * overrides have to be in place before the import, which checks the pair as well as the finished
 * blob. The last tests call the helpers for key-level tables, sample descriptors and instrument
 * records directly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "synth/sc55/module/sc55_error.hpp"
#include "synth/sc55/sound_data/sc55_sound_data.hpp"
#include "synth/sc55/sound_data/sc55_sound_data_blob.hpp"
#include "synth/sc55/sound_data/sc55_sound_data_import.hpp"
#include "synth/sc55/tests/kit/sc55_rom_builder.hpp"
#include "synth/sc55/tests/kit/sc55_sound_blob_expectation.hpp"
#include "synth/sc55/tests/kit/sc55_sound_rom_builder.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
using sc55test::SoundRoms;

// Joins two ROM bytes with the high byte first, so 0x12 then 0x34 give 0x1234. The at() calls
// throw on an offset past the end instead of reading outside the ROM.
uint16_t be16(const Bytes& rom, size_t at) {
    return uint16_t((rom.at(at) << 8) | rom.at(at + 1));
}

using sc55test::DigestOverride;

Bytes expectedBlob(const SoundRoms& roms) {
    return sc55test::expected_sound_blob(roms);
}

// An empty result means that the import succeeded; the blob itself is dropped. Other exception
// types pass through and fail the calling test.
std::string importError(const SoundRoms& roms) {
    try {
        sc55_import_sound_data(roms.table, roms.control);
    } catch (const Sc55SetupError& error) {
        return error.what();
    }
    return "";
}

TEST(Sc55SoundDataImport, MakesTheVersion15BlobOfTheRomPair) {
    const SoundRoms roms = sc55test::build_sound_roms();
    const Bytes expected = expectedBlob(roms);
    // The size formula: the fixed part of version 15, the bank header, 62-byte groups and 18-byte samples.
    ASSERT_EQ(expected.size(), 151484 + 12 + 62 * 226 + 18 * 1054u);
    // With 226 groups and 1054 samples both sides come to 184480 bytes. Other counts from the ROM
    // builder would fail here, and in the import too, because the size is part of its
    // verification.
    ASSERT_EQ(expected.size(), kSc55GeneratedSoundDataSize);
    sc55test::KnownImagesOverride known(roms.known);
    DigestOverride digest(expected);
    const Bytes blob = sc55_import_sound_data(roms.table, roms.control);
    EXPECT_EQ(blob, expected);
    EXPECT_EQ(std::string(blob.begin(), blob.begin() + 8), "SC55MD15");
    EXPECT_EQ(blob.size() - 151484, 32996u);

    std::unique_ptr<Sc55SoundData> data;
    ASSERT_TRUE(sc55_load_sound_data(data, blob));
    EXPECT_EQ(data->instruments.count, 224);
    ASSERT_TRUE(data->extra_instruments);
    EXPECT_EQ(data->extra_instruments->count, 162);
    EXPECT_EQ(data->instruments.slots[1].name, "Tone 001");
    EXPECT_EQ(data->extra_instruments->slots[0].name, "Tone 224");
    // Only the referenced groups (not 7 or 100, whose uncovered keys would fail the import) and only the
    // samples that their keys reach (not the unreachable zones' 0x7FFx, nor the silent zones).
    ASSERT_EQ(data->sample_bank.groups.size(), roms.groups.size());
    for (size_t g = 0; g < roms.groups.size(); ++g) EXPECT_EQ(data->sample_bank.groups[g].id, roms.groups[g].id);
    ASSERT_EQ(data->sample_bank.samples.size(), 1054u);
    EXPECT_EQ(data->sample_bank.samples.back().id, 1053);
    EXPECT_EQ(data->sample_bank.samples[600].descriptor, roms.samples[600].descriptor);
}

TEST(Sc55SoundDataImport, TablesComeFromTheirSources) {
    const SoundRoms roms = sc55test::build_sound_roms();
    sc55test::KnownImagesOverride known(roms.known);
    DigestOverride digest(expectedBlob(roms));
    std::unique_ptr<Sc55SoundData> data;
    ASSERT_TRUE(sc55_load_sound_data(data, sc55_import_sound_data(roms.table, roms.control)));
    const Bytes& c = roms.control;
    // A bank-3 table at 0xFFF0 runs 16 bytes to the bank's end and continues at its start.
    const auto& wrapped = data->curves[sc55test::kWrappedCurve];
    EXPECT_EQ(wrapped[0], c[0x3FFF0]);
    EXPECT_EQ(wrapped[15], c[0x3FFFF]);
    // A straight read would put index 16 at 0x40000, past the ROM's end; it goes back to 0x30000
    // instead, and index 255 lands 239 bytes further on, at 0x300EF.
    EXPECT_EQ(wrapped[16], c[0x30000]);
    EXPECT_EQ(wrapped[255], c[0x300EF]);
    for (uint16_t entry : data->tables.pitch_key_tables[0]) EXPECT_EQ(entry, 0);
    EXPECT_EQ(data->tables.env_time_table[0], be16(roms.table, 0x6F12));
    EXPECT_EQ(data->tables.pitch_depth_tables[192], be16(roms.table, 0x78DC));
    EXPECT_EQ(data->tables.pan_table[128], roms.table[0x6D0F]);
    EXPECT_EQ(data->tables.bias_curve[128], roms.table[0x6A46]);
}

TEST(Sc55SoundDataImport, FailuresRaiseTheirMessages) {
    struct Case {
        const char* name;
        std::function<void(SoundRoms&)> change;
        const char* message;
    };
    // Each change has to get past the checks that belong to the other cases, and the message tells
    // which one stopped it. The uncovered key comes from writing 126 to the five bytes at 0x1BE43,
    // inside the 60-byte group entry with index 5.
    const std::vector<Case> cases = {
        {"unknown pair", [](SoundRoms& r) { r.known[0].digest = {}; },
         "Native sound-data import requires the verified SC-55 v1.21 ROM pair"},
        {"a referenced group with key 127 uncovered",
         [](SoundRoms& r) { std::fill_n(r.control.begin() + 0x10000 + 0xBD00 + 60 * 5 + 12 + 11, 5, 126); },
         "Imported group has an uncovered key"},
        {"no partial present",
         [](SoundRoms& r) {
             // The 386 records lie in two runs: 224 from 0x10000 and 162 from 0x20000, so i = 224
             // is the first one of the second run.
             for (uint32_t i = 0; i < 386; ++i) {
                 const size_t at = i < 224 ? 0x10000 + 216 * i : 0x20000 + 216 * (i - 224);
                 // The two partials of a record start at bytes 32 and 124, and each has its group
                 // number 2 bytes in. 0xFFFF there marks the partial as absent, which leaves the
                 // bank without groups.
                 sc55test::put_be16(r.control, at + 34, 0xFFFF);
                 sc55test::put_be16(r.control, at + 126, 0xFFFF);
             }
         },
         "Invalid sample bank"},
        {"a blob of another digest", [](SoundRoms& r) { r.table[0x7A32] ^= 1; },
         "Generated native sound data failed verification"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SoundRoms roms = sc55test::build_sound_roms();
        // Taken from the unchanged ROMs, so the one flipped bit of the last case yields a blob
        // that no longer matches this digest.
        DigestOverride digest(expectedBlob(roms));
        c.change(roms);
        // Changed ROMs need fresh digests, or each case would stop at the pair check. An
        // all-default digest is the mark of the first case and is left alone so that this check
        // does fail.
        if (roms.known[0].digest != Sc55KnownImage{}.digest) roms.known[0].digest = sc55test::digest_of(roms.table);
        roms.known[1].digest = sc55test::digest_of(roms.control);
        sc55test::KnownImagesOverride known(roms.known);
        EXPECT_EQ(importError(roms), c.message);
    }
}

TEST(Sc55SoundDataImport, BlobOfAnotherSizeFailsVerificationEvenWithItsOwnDigest) {
    // 200 groups and 1000 samples make 181896 bytes, 2584 fewer than the accepted size. The digest
    // override matches this blob, so only the size can cause the failure.
    const SoundRoms roms = sc55test::build_sound_roms(200, 1000);
    const Bytes expected = expectedBlob(roms);
    ASSERT_EQ(expected.size(), 151484 + 12 + 62 * 200 + 18 * 1000u);
    sc55test::KnownImagesOverride known(roms.known);
    DigestOverride digest(expected);
    EXPECT_EQ(importError(roms), "Generated native sound data failed verification");
}

// The blob has the accepted size and the pair is known, but no digest override is set, so the
// built-in digest has to reject it.
TEST(Sc55SoundDataImport, WithoutTheRealDigestNothingVerifies) {
    const SoundRoms roms = sc55test::build_sound_roms();
    sc55test::KnownImagesOverride known(roms.known);
    EXPECT_EQ(importError(roms), "Generated native sound data failed verification");
}

TEST(Sc55SoundDataImport, KeyLevelTablesCheckTheRomSizes) {
    auto tables = std::make_unique<Sc55SoundTables>();
    const Bytes t(32768, 1);
    // One byte short of the 262144 bytes of a full control ROM.
    const Bytes c(262143, 2);
    try {
        sc55_import_key_level_tables(*tables, t, c);
        FAIL() << "no error raised";
    } catch (const Sc55SetupError& error) {
        EXPECT_STREQ(error.what(), "Unexpected key-level ROM size");
    }
}

TEST(Sc55SoundDataImport, SampleDescriptorWrapsWithinItsBank) {
    Bytes c(262144);
    // Adding the bank number makes equal offsets differ between banks: byte 0x10000 is 1 and byte
    // 0x20000 is 2, so a read that ran on into the next bank would show at descriptor[8].
    for (size_t i = 0; i < c.size(); ++i) c[i] = uint8_t(i * 7 + (i >> 16));
    std::array<uint8_t, 16> descriptor{};
    sc55_read_sample_descriptor(c, 0x1FFF8, descriptor);
    EXPECT_EQ(descriptor[0], c[0x1FFF8]);
    EXPECT_EQ(descriptor[7], c[0x1FFFF]);
    EXPECT_EQ(descriptor[8], c[0x10000]);
    EXPECT_EQ(descriptor[15], c[0x10007]);
}

TEST(Sc55SoundDataImport, InstrumentRecordsAreFoundByTheirNames) {
    // The 0x01 filler cannot pass for name text, so a run of records is exactly as long as the
    // names written here, one every 216 bytes.
    const auto image = [](size_t size, size_t at, size_t records) {
        Bytes out(size, 0x01);
        for (size_t r = 0; r < records; ++r) std::memcpy(out.data() + at + 216 * r, "Found Record", 12);
        return out;
    };
    Sc55InstrumentTable table{};
    EXPECT_TRUE(sc55_find_instrument_records(table, image(40000, 0x104, 10)));
    EXPECT_EQ(table.count, 10);
    EXPECT_EQ(table.first_offset, 0x104u);
    EXPECT_EQ(table.slots[9].name, "Found Record");
    EXPECT_FALSE(sc55_find_instrument_records(table, image(40000, 0x104, 7)));
    EXPECT_EQ(table.count, 0);
    // One byte less than eight records (8 * 216 = 1728), though all of it is valid name text.
    EXPECT_FALSE(sc55_find_instrument_records(table, Bytes(1727, 'A')));
    // The longest run wins; a run of 300 reads the first 256.
    Bytes two = image(100000, 0x200, 9);
    for (size_t r = 0; r < 12; ++r) std::memcpy(two.data() + 0x8000 + 216 * r, "Second Run  ", 12);
    EXPECT_TRUE(sc55_find_instrument_records(table, two));
    EXPECT_EQ(table.first_offset, 0x8000u);
    EXPECT_EQ(table.slots[0].name, "Second Run");
    EXPECT_TRUE(sc55_find_instrument_records(table, image(300 * 216 + 64, 0, 300)));
    EXPECT_EQ(table.count, 256);

    const SoundRoms roms = sc55test::build_sound_roms();
    sc55test::KnownImagesOverride known(roms.known);
    // The control ROM holds both runs, and the 224 records at 0x10000 win over the 162 at 0x20000.
    EXPECT_TRUE(sc55_find_instrument_records(table, roms.control));
    EXPECT_EQ(table.first_offset, 0x10000u);
    EXPECT_EQ(table.count, 224);
}

}  // namespace
