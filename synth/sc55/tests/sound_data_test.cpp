/*
 * Checks the sound-data blob from both ends: the writer against literal byte offsets, the header
 * parser against the length each version needs, and the loader against what was written. Records,
 * curves, tables and a sample bank go through the writer into one blob; the loader turns it back
 * into structures, which the helpers here flatten again for a byte comparison. The version number
 * ties it together, since it alone says which sections are present and where the sample bank
 * starts. The writer reports refusal with an empty blob, the loader with false.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "synth/sc55/sound_data/sc55_sound_data.hpp"
#include "synth/sc55/sound_data/sc55_sound_data_blob.hpp"
#include "synth/sc55/tests/kit/sc55_sound_blob_builder.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
using sc55test::instrument_records;
using sc55test::patterned_tables;
using sc55test::small_bank;
using sc55test::sound_blob;

Bytes curves() {
    return Bytes(kSc55CurvesSize, 0x5A);
}

// The 216-byte records an instrument table was read from, put back together.
Bytes recordsOf(const Sc55InstrumentTable& table) {
    Bytes out;
    for (int32_t i = 0; i < table.count; ++i) {
        const Sc55Instrument& instrument = table.slots[size_t(i)];
        std::string name = instrument.name;
        // Loading strips the trailing spaces of a name, so they are put back here: "Inst 000" has
        // 8 characters and gets 4 spaces. Without them the following fields would move and the
        // round trip would fail.
        name.resize(12, ' ');
        out.insert(out.end(), name.begin(), name.end());
        out.insert(out.end(), instrument.common.begin(), instrument.common.end());
        // The raw bytes are used because the decoded values have their sign bits split off. Name,
        // common part and two partials add up to 12 + 20 + 2 * 92 = 216 bytes.
        for (const Sc55Partial& partial : instrument.partials)
            out.insert(out.end(), partial.raw.begin(), partial.raw.end());
    }
    return out;
}

Bytes curvesOf(const Sc55SoundData& data) {
    Bytes out;
    for (const auto& curve : data.curves) out.insert(out.end(), curve.begin(), curve.end());
    return out;
}

TEST(Sc55SoundDataBlob, HeaderChecks) {
    struct Case {
        const char* name;
        size_t length;
        const char* digits;
        bool ok;
    };
    // The shortest valid blob is the fixed part of its version plus the 12-byte bank header. For
    // version 1 that is 52488 + 12 = 52500, and for version 14 it is 116492 + 12, which the last
    // case misses by one byte.
    const Case cases[] = {
        {"52,499 bytes", 52499, "01", false},
        {"52,500 bytes", 52500, "01", true},
        {"digits 00", 60000, "00", false},
        {"digits 16", 200000, "16", false},
        {"digits 1A", 200000, "1A", false},
        {"digits 09", 100000, "09", true},
        {"digits 10", 120000, "10", true},
        {"version 15 one short", 151484 + 11, "15", false},
        {"version 15 at its minimum", 151484 + 12, "15", true},
        {"version 14 one short", 116492 + 11, "14", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The body stays zero even in the cases that pass: the header check looks at the magic,
        // the digits and the length, not at the contents behind them.
        Bytes blob(c.length, 0);
        std::memcpy(blob.data(), "SC55MD", 6);
        std::memcpy(blob.data() + 6, c.digits, 2);
        EXPECT_EQ(sc55_parse_sound_data_header(blob).ok, c.ok);
    }
    Bytes wrong(60000, 0);
    std::memcpy(wrong.data(), "SC55ME01", 8);
    EXPECT_FALSE(sc55_parse_sound_data_header(wrong).ok);
}

TEST(Sc55SoundDataBlob, FixedPartEndsWhereEachVersionSaysSo) {
    // The start offsets of sections 2..15: the fixed part of version N ends where section N + 1 starts.
    const uint64_t starts[] = {52488, 52744, 53128,  61832,  66057,  66313,  86793,
                               88329, 88971, 106635, 107147, 108171, 108300, 116492};
    // Version N takes entry N - 1, so version 1 ends at 52488, where section 2 would start.
    // Version 15 is checked apart because its two offsets differ.
    for (uint16_t version = 1; version <= 14; ++version) {
        SCOPED_TRACE(version);
        Bytes blob(200000, 0);
        std::memcpy(blob.data(), "SC55MD", 6);
        blob[6] = uint8_t('0' + version / 10);
        blob[7] = uint8_t('0' + version % 10);
        const Sc55SoundDataLayout layout = sc55_parse_sound_data_header(blob);
        ASSERT_TRUE(layout.ok);
        EXPECT_EQ(layout.version, version);
        EXPECT_EQ(layout.extra_offset, starts[version - 1]);
        // Up to version 14 there are no extra instruments, so both offsets fall on the same byte.
        EXPECT_EQ(layout.sample_bank_offset, starts[version - 1]);
    }
    Bytes blob(200000, 0);
    std::memcpy(blob.data(), "SC55MD15", 8);
    const Sc55SoundDataLayout layout = sc55_parse_sound_data_header(blob);
    EXPECT_EQ(layout.extra_offset, 116492u);
    // The 162 extra records of 216 bytes take 34992 bytes between the two offsets: 116492 + 34992
    // = 151484.
    EXPECT_EQ(layout.sample_bank_offset, 151484u);
}

TEST(Sc55SoundDataBlob, WriterRefusesBrokenInput) {
    const Sc55SampleBank bank = small_bank();
    const Bytes records = instrument_records(224, {3});
    const Bytes extra = instrument_records(162, {3});
    const auto full = patterned_tables(14);
    auto gap = patterned_tables(5);
    // The presence flag is returned by reference, so a section can be switched off in place.
    // Section 5 stays on, and a single version number cannot express such a gap.
    sc55_table_present(*gap, 4) = 0;
    const auto upTo13 = patterned_tables(13);
    struct Case {
        const char* name;
        Bytes records;
        // Bank and tables are only pointed to, so the objects declared above have to outlive the
        // cases.
        const Sc55SampleBank* bank;
        const Sc55SoundTables* tables;
        Bytes extra;
    };
    const Sc55SampleBank empty;
    const Case cases[] = {
        {"records one short", Bytes(records.begin(), records.end() - 1), &bank, full.get(), extra},
        {"sections 2, 3 and 5 without 4", records, &bank, gap.get(), {}},
        {"extra records without section 14", records, &bank, upTo13.get(), extra},
        {"extra records of the wrong size", records, &bank, full.get(), Bytes(extra.begin(), extra.end() - 216)},
        {"a bank without groups", records, &empty, full.get(), extra},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(sc55_write_sound_data(c.records, curves(), *c.bank, *c.tables, c.extra).empty());
    }
}

TEST(Sc55SoundDataBlob, TablesLandAtTheirOffsetsHighByteFirst) {
    auto tables = patterned_tables(14);
    // The two bytes of each 16-bit value differ, so a swapped byte order cannot go unnoticed.
    // Several entries are the last of their table, which also catches a table that is too short or
    // starts at the wrong offset.
    tables->env_time_table[0] = 0x1234;
    tables->tvf_maps.cutoff_map[0] = 0xBEEF;
    tables->lfo_rate_table[255] = 0xCAFE;
    tables->pan_table[128] = 0x77;
    tables->pitch_env_key_curves[31][255] = -2;
    const Bytes blob = sc55_write_sound_data(instrument_records(224, {3, 9}), curves(), small_bank(), *tables,
                                             instrument_records(162, {40}));
    ASSERT_EQ(blob.size(), 151484 + 12 + 62 * 3 + 18 * 5u);
    EXPECT_EQ(std::string(blob.begin(), blob.begin() + 8), "SC55MD15");
    EXPECT_EQ(std::string(blob.begin() + 151484, blob.begin() + 151492), "SC55SB01");
    EXPECT_EQ(blob[52488], 0x12);
    EXPECT_EQ(blob[52489], 0x34);
    // Section 9 starts at 88329, and the cutoff map follows 256 bytes into it.
    EXPECT_EQ(blob[88329 + 256], 0xBE);
    EXPECT_EQ(blob[88329 + 257], 0xEF);
    EXPECT_EQ(blob[106635 + 510], 0xCA);
    EXPECT_EQ(blob[106635 + 511], 0xFE);
    EXPECT_EQ(blob[108171 + 128], 0x77);
    // Last byte of section 14, just before the extra records at 116492; -2 is stored as 0xFE.
    EXPECT_EQ(blob[116491], 0xFE);
    EXPECT_EQ(std::string(blob.begin() + 116492, blob.begin() + 116500), "Inst 000");
}

TEST(Sc55SoundDataBlob, VersionIsTheLastSectionWritten) {
    // 9 and 10 sit on either side of the step from a leading zero to two real digits.
    for (uint16_t version : {1, 2, 9, 10, 13, 14, 15}) {
        SCOPED_TRACE(version);
        const Bytes blob = sound_blob(version);
        ASSERT_FALSE(blob.empty());
        EXPECT_EQ(sc55_parse_sound_data_header(blob).version, version);
    }
}

// Whatever the loader drops, reorders or decodes with loss shows up as a byte difference. The
// writer is given no version, so equality also proves that it derives the same one from the
// presence flags and the extra records.
TEST(Sc55SoundData, WriteReadWriteIsByteIdenticalAtEveryVersion) {
    for (uint16_t version = 1; version <= 15; ++version) {
        SCOPED_TRACE(version);
        const Bytes blob = sound_blob(version);
        std::unique_ptr<Sc55SoundData> data;
        ASSERT_TRUE(sc55_load_sound_data(data, blob));
        const Bytes extra = data->extra_instruments ? recordsOf(*data->extra_instruments) : Bytes();
        EXPECT_EQ(sc55_write_sound_data(recordsOf(data->instruments), curvesOf(*data), data->sample_bank, data->tables,
                                        extra),
                  blob);
    }
}

TEST(Sc55SoundData, LoadsAcrossVersions) {
    std::unique_ptr<Sc55SoundData> v1;
    ASSERT_TRUE(sc55_load_sound_data(v1, sound_blob(1)));
    EXPECT_EQ(v1->instruments.count, 224);
    // The records follow the 8-byte magic directly, so record 223 starts at 8 + 48168 = 48176.
    EXPECT_EQ(v1->instruments.first_offset, 8u);
    EXPECT_EQ(v1->instruments.slots[223].source_offset, 8u + 216 * 223);
    EXPECT_FALSE(v1->extra_instruments);
    // Sections that a version lacks are flagged 0, and the pan table entry checked below reads as
    // zero.
    for (uint16_t section = 2; section <= 14; ++section) EXPECT_EQ(sc55_table_present(v1->tables, section), 0);
    EXPECT_EQ(v1->tables.pan_table[64], 0);
    EXPECT_EQ(v1->sample_bank.groups.size(), 3u);
    EXPECT_EQ(v1->curves[0][1], 7);

    std::unique_ptr<Sc55SoundData> v15;
    ASSERT_TRUE(sc55_load_sound_data(v15, sound_blob(15)));
    for (uint16_t section = 2; section <= 14; ++section) EXPECT_EQ(sc55_table_present(v15->tables, section), 1);
    const auto expected = patterned_tables(14);
    EXPECT_EQ(v15->tables.lfo_tables, expected->lfo_tables);
    EXPECT_EQ(v15->tables.pitch_key_tables, expected->pitch_key_tables);
    EXPECT_EQ(v15->tables.tvf_maps.cutoff_map, expected->tvf_maps.cutoff_map);
    ASSERT_TRUE(v15->extra_instruments);
    EXPECT_EQ(v15->extra_instruments->count, 162);
    EXPECT_EQ(v15->extra_instruments->first_offset, 116492u);

    std::unique_ptr<Sc55SoundData> v14;
    ASSERT_TRUE(sc55_load_sound_data(v14, sound_blob(14)));
    struct Case {
        uint32_t number;
        bool in14;
        bool in15;
    };
    // Numbers 0 to 223 pick a main instrument and 224 to 385 an extra one, at slot number - 224.
    // 386 is the first number past both tables, and version 14 has nothing from 224 on.
    const Case cases[] = {{0, true, true},    {223, true, true},   {224, false, true},
                          {385, false, true}, {386, false, false}, {0xFFFF, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(sc55_instrument(*v14, c.number) != nullptr, c.in14);
        EXPECT_EQ(sc55_instrument(*v15, c.number) != nullptr, c.in15);
    }
    // The lookup returns a pointer into the loaded data, not a copy, so it is valid only as long
    // as that data lives.
    EXPECT_EQ(sc55_instrument(*v15, 224), &v15->extra_instruments->slots[0]);
}

TEST(Sc55SoundData, MissingGroupFailsTheLoadAndKeepsTheSlot) {
    std::unique_ptr<Sc55SoundData> slot;
    ASSERT_TRUE(sc55_load_sound_data(slot, sound_blob(15)));
    // Plain pointer for comparison only; the slot keeps the ownership. A failed load must leave
    // this same object in place, so a caller can go on with the data it had.
    const Sc55SoundData* held = slot.get();
    const auto tables = patterned_tables(14);
    const Bytes records = instrument_records(224, {3, 9, 40});
    // Groups 41 and, in the extra records below, 2 are the ones the bank has to lack. Both
    // instrument tables are covered, as either could name a missing group.
    const Bytes missingMain = sc55_write_sound_data(instrument_records(224, {3, 41}), curves(), small_bank(), *tables,
                                                    instrument_records(162, {3}));
    const Bytes missingExtra =
        sc55_write_sound_data(records, curves(), small_bank(), *tables, instrument_records(162, {3, 2}));
    Bytes badName = sound_blob(15);
    // Last name byte of the last extra record, at 151279. 0x7F is a control character, and one of
    // them is enough to reject the whole blob.
    badName[116492 + 216 * 161 + 11] = 0x7F;
    for (const Bytes* blob : std::initializer_list<const Bytes*>{&missingMain, &missingExtra, &badName}) {
        EXPECT_FALSE(sc55_load_sound_data(slot, *blob));
        EXPECT_EQ(slot.get(), held);
    }
    // An absent partial (0xFFFF) is never looked up: every second partial of these records is absent.
    ASSERT_TRUE(sc55_load_sound_data(slot, sound_blob(1)));
    EXPECT_NE(slot.get(), held);
    EXPECT_FALSE(slot->instruments.slots[0].partials[1].present);
}

TEST(Sc55SoundData, InstrumentRecordReader) {
    Bytes image = instrument_records(4, {3});
    std::memcpy(image.data(), "            ", 12);
    std::memcpy(image.data() + 216, "Grand Piano ", 12);
    // Bytes 18, 22 and 79 of the first partial, which starts at byte 32. The top bit is the sign
    // and the low seven bits are the value: 0x85 gives 5 with sign bit 0 set, and 0x80 gives 0
    // with sign bit 4 set, hence signs_a of 0x11. The raw copy keeps 0x85 unchanged.
    image[32 + 18] = 0x85;
    image[32 + 22] = 0x80;
    image[32 + 79] = 0xFF;
    Sc55InstrumentTable table{};
    ASSERT_TRUE(sc55_read_instrument_records(table, image, 0, 4));
    // A name of spaces alone is accepted and becomes empty.
    EXPECT_EQ(table.slots[0].name, "");
    EXPECT_EQ(table.slots[1].name, "Grand Piano");
    EXPECT_EQ(table.slots[2].name, "Inst 002");
    const Sc55Partial& partial = table.slots[0].partials[0];
    EXPECT_EQ(partial.values_a[0], 5);
    EXPECT_EQ(partial.values_a[4], 0);
    EXPECT_EQ(partial.signs_a, 0x11);
    EXPECT_EQ(partial.values_c[0], 0x7F);
    EXPECT_EQ(partial.signs_c & 1, 1);
    EXPECT_EQ(partial.raw[18], 0x85);
    EXPECT_TRUE(partial.present);
    EXPECT_EQ(table.slots[3].common[0], image[216 * 3 + 12]);

    struct Case {
        const char* name;
        size_t first;
        size_t count;
    };
    // The image holds 4 * 216 = 864 bytes. Five records would need 1080, and four records from
    // offset 1 would end at 865. 256 is the most a table takes.
    const Case refusals[] = {
        {"count 0", 0, 0},
        {"count 257", 0, 257},
        {"more than the image", 0, 5},
        {"first past the end", 864, 1},
        {"a record cut short", 1, 4},
    };
    for (const Case& c : refusals) {
        SCOPED_TRACE(c.name);
        // A stale count shows that a refusal resets it to 0, so a caller that ignores the result
        // finds no records.
        table.count = 9;
        EXPECT_FALSE(sc55_read_instrument_records(table, image, c.first, c.count));
        EXPECT_EQ(table.count, 0);
    }
    // The last name byte of the last record is enough to refuse all four, even though the first
    // three are valid.
    image[216 * 3 + 11] = 0x7F;
    table.count = 9;
    EXPECT_FALSE(sc55_read_instrument_records(table, image, 0, 4));
    EXPECT_EQ(table.count, 0);
}

}  // namespace
