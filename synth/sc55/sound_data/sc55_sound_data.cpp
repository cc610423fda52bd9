/*
 * Parses a sound data blob into instruments, a sample bank, curves and tables, and answers lookups
 * on the result. Loading fills a fresh object from the parsed header layout and replaces the
 * caller's slot only after all checks have passed, so a failed load keeps the earlier data.
 * Partials refer to sample groups by id, so the bank has to be read before those references can be
 * checked. Lookups then rely on the bank's sorted groups and on the instrument counts set while
 * reading.
 */
#include "synth/sc55/sound_data/sc55_sound_data.hpp"

#include <algorithm>

#include "synth/sc55/sound_data/sc55_byte_reader.hpp"
#include "synth/sc55/sound_data/sc55_sound_data_blob.hpp"

namespace {

constexpr size_t kNameLength = 12;

// The caller must already have checked that all the records lie inside the image, since subspan
// does no checking of its own.
bool namesArePrintable(std::span<const uint8_t> image, size_t first, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const std::span<const uint8_t> name = image.subspan(first + kSc55InstrumentRecordSize * i, kNameLength);
        if (!std::all_of(name.begin(), name.end(), [](uint8_t c) { return c >= 0x20 && c <= 0x7E; })) return false;
    }
    return true;
}

// Splits five bytes into their low seven bits and a mask of their top bits, where bit k belongs to
// value k. A byte of 0x85 at k = 2 gives values[2] = 5 and sets 0x04 in the signs.
void readValueGroup(std::span<const uint8_t> block, size_t from, std::array<uint8_t, 5>& values, uint8_t& signs) {
    signs = 0;
    for (size_t k = 0; k < 5; ++k) {
        values[k] = block[from + k] & 0x7F;
        signs = uint8_t(signs | ((block[from + k] >> 7) << k));
    }
}

Sc55Partial readPartial(std::span<const uint8_t> block) {
    Sc55Partial partial{};
    readValueGroup(block, 18, partial.values_a, partial.signs_a);
    readValueGroup(block, 74, partial.values_b, partial.signs_b);
    readValueGroup(block, 79, partial.values_c, partial.signs_c);
    std::copy(block.begin(), block.end(), partial.raw.begin());
    // Bytes 2 and 3 are the group id that groupId reads. 0xFFFF marks an absent partial, and no
    // clash is possible because the sample bank refuses a group with that id.
    partial.present = !(block[2] == 0xFF && block[3] == 0xFF);
    return partial;
}

Sc55Instrument readInstrument(std::span<const uint8_t> record, uint32_t offset) {
    Sc55Instrument instrument;
    // Cuts only the trailing spaces; a name made of nothing but spaces becomes empty.
    size_t length = kNameLength;
    while (length > 0 && record[length - 1] == 0x20) --length;
    instrument.name.assign(record.begin(), record.begin() + std::ptrdiff_t(length));
    instrument.partials[0] = readPartial(record.subspan(32, kSc55PartialBlockSize));
    instrument.partials[1] = readPartial(record.subspan(124, kSc55PartialBlockSize));
    std::copy_n(record.begin() + 12, instrument.common.size(), instrument.common.begin());
    instrument.source_offset = offset;
    return instrument;
}

uint16_t groupId(const Sc55Partial& partial) {
    return uint16_t((partial.raw[2] << 8) | partial.raw[3]);
}

bool groupsExist(const Sc55InstrumentTable& table, const Sc55SampleBank& bank) {
    for (int32_t i = 0; i < table.count; ++i) {
        for (const Sc55Partial& partial : table.slots[size_t(i)].partials) {
            // Any key would do here: a built bank covers keys 0 to 127 in each group, so a failed
            // lookup means that the group itself is missing. Absent partials are skipped, as their
            // id names no group.
            if (partial.present && !sc55_find_group_sample(bank, groupId(partial), 0).found) return false;
        }
    }
    return true;
}

bool loadInto(Sc55SoundData& data, std::span<const uint8_t> blob, const Sc55SoundDataLayout& layout) {
    if (!sc55_read_instrument_records(data.instruments, blob, kSc55InstrumentSectionOffset, kSc55RomInstruments)) {
        return false;
    }
    // The bank reader gets everything from its offset onwards and demands an exact size, so the
    // bank has to reach the end of the blob.
    if (!sc55_read_sample_bank(data.sample_bank, blob.subspan(size_t(layout.sample_bank_offset)))) return false;
    if (layout.version == kSc55ExtraSection) {
        // Allocated only for this version; otherwise the pointer stays null, which sc55_instrument
        // tests.
        data.extra_instruments = std::make_unique<Sc55InstrumentTable>();
        if (!sc55_read_instrument_records(*data.extra_instruments, blob, size_t(layout.extra_offset),
                                          kSc55ExtraInstruments) ||
            !groupsExist(*data.extra_instruments, data.sample_bank)) {
            return false;
        }
    }
    if (!groupsExist(data.instruments, data.sample_bank)) return false;
    for (size_t c = 0; c < data.curves.size(); ++c) {
        // Curve c is the 256 bytes starting at 256 * c within the section, so curve 2 begins 512
        // bytes in.
        std::copy_n(blob.begin() + std::ptrdiff_t(kSc55CurvesOffset + 256 * c), 256, data.curves[c].begin());
    }
    sc55_read_table_sections(data.tables, blob, layout);
    return true;
}

}  // namespace

// Callers must look at the found flag, not at the id, because 0 is also a valid sample id. A found
// id may still carry the silent bit.
Sc55GroupSample sc55_find_group_sample(const Sc55SampleBank& bank, uint16_t group_id, uint8_t key) {
    const auto group = std::lower_bound(bank.groups.begin(), bank.groups.end(), group_id,
                                        [](const Sc55SampleGroup& g, uint16_t wanted) { return g.id < wanted; });
    if (group == bank.groups.end() || group->id != group_id) return {0, false};
    const int zone = sc55_group_zone(*group, key);
    if (zone < 0) return {0, false};
    return {sc55_zone_sample(*group, zone), true};
}

bool sc55_read_instrument_records(Sc55InstrumentTable& table, std::span<const uint8_t> image, size_t first,
                                  size_t count) {
    // Cleared first, so a table whose records are refused counts as empty.
    table.count = 0;
    if (count < 1 || count > kSc55InstrumentSlots || first >= image.size()) return false;
    // Dividing the remaining bytes avoids a product that could overflow. The subtraction cannot
    // wrap, since first was just shown to be below the image size.
    if ((image.size() - first) / kSc55InstrumentRecordSize < count) return false;
    if (!namesArePrintable(image, first, count)) return false;
    table.count = int32_t(count);
    table.first_offset = uint32_t(first);
    for (size_t i = 0; i < count; ++i) {
        const size_t offset = first + kSc55InstrumentRecordSize * i;
        table.slots[i] = readInstrument(image.subspan(offset, kSc55InstrumentRecordSize), uint32_t(offset));
    }
    return true;
}

bool sc55_load_sound_data(std::unique_ptr<Sc55SoundData>& slot, std::span<const uint8_t> blob) {
    const Sc55SoundDataLayout layout = sc55_parse_sound_data_header(blob);
    if (!layout.ok) return false;
    auto data = std::make_unique<Sc55SoundData>();
    if (!loadInto(*data, blob, layout)) return false;
    slot = std::move(data);
    return true;
}

// Numbers run through the main table, then continue in the extra one from kSc55RomInstruments, so
// kSc55RomInstruments + 2 is extra slot 2. Returns null for a number in neither table.
const Sc55Instrument* sc55_instrument(const Sc55SoundData& data, uint32_t number) {
    if (number < uint32_t(data.instruments.count)) return &data.instruments.slots[number];
    // Without the lower bound, a number beyond a short main table would wrap in the subtraction
    // below.
    if (number < kSc55RomInstruments || !data.extra_instruments) return nullptr;
    const uint32_t extra = number - kSc55RomInstruments;
    if (extra >= uint32_t(data.extra_instruments->count)) return nullptr;
    return &data.extra_instruments->slots[extra];
}

// Empties the bank, the extra table and the names, but leaves the main instrument count alone, so
// main numbers still resolve, to entries without names. Pointers into the extra table are invalid
// afterwards.
void sc55_free_sound_data(Sc55SoundData& data) {
    data.sample_bank = {};
    data.extra_instruments.reset();
    for (Sc55Instrument& instrument : data.instruments.slots) instrument.name = std::string();
}
