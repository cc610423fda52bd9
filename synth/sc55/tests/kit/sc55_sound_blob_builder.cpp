/*
 * Builds small, repeatable sound data and packs it into a blob. sound_blob() combines the bank
 * from small_bank(), instrument records that name that bank's groups, a curve pattern and
 * patterned tables, and hands them to sc55_write_sound_data. Contents are arithmetic patterns of
 * an id or index, so an expected byte can be computed by hand.
 */
#include "synth/sc55/tests/kit/sc55_sound_blob_builder.hpp"

#include <cstdio>
#include <cstring>

#include "synth/sc55/sound_data/sc55_sound_data_blob.hpp"

namespace sc55test {

Sc55SampleGroup split_group(uint16_t id, uint8_t split, uint16_t low, uint16_t high) {
    Sc55SampleGroup group{};
    group.id = id;
    for (size_t i = 0; i < group.parameters.size(); ++i) group.parameters[i] = uint8_t(id + i);
    // Zone 0 ends at `split` and the other fifteen all end at 127, so zone 1 takes every key above
    // the split.
    group.zone_top_key.fill(127);
    group.zone_top_key[0] = split;
    const uint16_t zones[2] = {low, high};
    for (size_t z = 0; z < 16; ++z) {
        const uint16_t sample = zones[z == 0 ? 0 : 1];
        // Sample ids are stored high byte first, two bytes per zone.
        group.zone_sample[2 * z] = uint8_t(sample >> 8);
        group.zone_sample[2 * z + 1] = uint8_t(sample);
    }
    return group;
}

Sc55Sample plain_sample(uint16_t id) {
    Sc55Sample sample{};
    sample.id = id;
    for (size_t i = 0; i < sample.descriptor.size(); ++i) sample.descriptor[i] = uint8_t(0x40 + id + i);
    return sample;
}

Sc55SampleBank small_bank() {
    Sc55SampleBank bank;
    // Group 9 splits at key 0, so only that key is silent and the rest play sample 2. The ids are
    // deliberately not in ascending order here.
    std::vector<Sc55SampleGroup> groups = {split_group(40, 60, 2, 3), split_group(3, 63, 0, 1),
                                           split_group(9, 0, kSc55SilentZone, 2)};
    std::vector<Sc55Sample> samples;
    for (uint16_t id = 0; id < 5; ++id) samples.push_back(plain_sample(id));
    if (!sc55_build_sample_bank(bank, std::move(groups), std::move(samples))) return {};
    return bank;
}

std::vector<uint8_t> instrument_records(uint32_t count, const std::vector<uint16_t>& group_ids) {
    std::vector<uint8_t> records(size_t(count) * kSc55InstrumentRecordSize);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* record = records.data() + size_t(i) * kSc55InstrumentRecordSize;
        char name[13];
        // The text is exactly 12 characters plus the terminator; the modulo keeps the number to
        // three digits so it cannot outgrow the field.
        std::snprintf(name, sizeof name, "Inst %03u    ", i % 1000);
        std::memcpy(record, name, 12);
        // The pattern goes in first because the lines below overwrite the few bytes that need real
        // values.
        for (size_t b = 12; b < kSc55InstrumentRecordSize; ++b) record[b] = uint8_t(i * 31 + b);
        record[32 + 10] = 64;  // no key offset
        record[124 + 10] = 64;
        // `group_ids` must not be empty, since its size is the divisor.
        const uint16_t group = group_ids[i % group_ids.size()];
        record[32 + 2] = uint8_t(group >> 8);
        record[32 + 3] = uint8_t(group);
        // Group 0xFFFF marks the second partial, whose block starts at byte 124, as absent.
        record[124 + 2] = 0xFF;
        record[124 + 3] = 0xFF;
    }
    return records;
}

std::unique_ptr<Sc55SoundTables> patterned_tables(uint16_t last_section) {
    auto tables = std::make_unique<Sc55SoundTables>();
    uint8_t* bytes = reinterpret_cast<uint8_t*>(tables.get());
    for (uint16_t number = kSc55FirstTableSection; number <= kSc55LastTableSection; ++number) {
        const Sc55TableSection& section = sc55_table_sections[size_t(number - kSc55FirstTableSection)];
        for (uint8_t p = 0; p < section.part_count; ++p) {
            const Sc55TablePart& part = section.parts[p];
            for (size_t i = 0; i < size_t(part.count) * part.width; ++i) {
                // Adding i >> 8 makes successive 256-byte pages differ: 3 * 256 is 0 modulo 256,
                // so section 2, part 0 would hold 34 at both i = 0 and i = 256; with it the second
                // is 35.
                bytes[part.member + i] = uint8_t(number * 17 + p * 5 + i * 3 + (i >> 8));
            }
        }
        // All sections are filled whatever `last_section` is; only the presence flag depends on
        // it.
        sc55_table_present(*tables, number) = number <= last_section ? 1 : 0;
    }
    return tables;
}

std::vector<uint8_t> sound_blob(uint16_t version) {
    const Sc55SampleBank bank = small_bank();
    const std::vector<uint16_t> ids = {3, 9, 40};
    const std::vector<uint8_t> records = instrument_records(kSc55RomInstruments, ids);
    std::vector<uint8_t> curves(kSc55CurvesSize);
    for (size_t i = 0; i < curves.size(); ++i) curves[i] = uint8_t(i * 7 + (i >> 8));
    // Version 15 differs from 14 by the extra instruments, not by another table section, hence the
    // cap.
    const auto tables = patterned_tables(version >= 14 ? 14 : version);
    const std::vector<uint8_t> extra =
        version == 15 ? instrument_records(kSc55ExtraInstruments, {40, 3}) : std::vector<uint8_t>();
    return sc55_write_sound_data(records, curves, bank, *tables, extra);
}

}  // namespace sc55test
