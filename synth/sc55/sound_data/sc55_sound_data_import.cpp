/*
 * Builds an SC55MD blob from a table ROM and a control ROM, and separately locates instrument
 * records in a control image. The import verifies the ROM pair, copies curves, tables, sample
 * groups and sample descriptors into native structures, lets the blob writer serialise them, and
 * accepts the result after a size and digest check. Many tables are reached through 16-bit
 * pointers that are resolved in the control ROM's last bank. The table steps also set the present
 * flags, without which the writer would leave their sections out.
 */
#include "synth/sc55/sound_data/sc55_sound_data_import.hpp"

#include <algorithm>
#include <set>

#include "synth/sc55/module/sc55_error.hpp"
#include "synth/sc55/sound_data/sc55_byte_reader.hpp"
#include "synth/sc55/sound_data/sc55_rom_set.hpp"
#include "synth/sc55/sound_data/sc55_sha256.hpp"
#include "synth/sc55/sound_data/sc55_sound_data_blob.hpp"

namespace {

// These are absolute control ROM offsets of 64 KB banks. The first two each start with instrument
// records and also hold group and sample descriptors at the same in-bank offsets.
constexpr uint32_t kBank0 = 0x10000;
constexpr uint32_t kBank1 = 0x20000;
constexpr uint32_t kBank3 = 0x30000;
constexpr uint32_t kGroupDescriptors = 0xBD00;
constexpr uint32_t kSampleDescriptors = 0xDEC0;
// Ids run on across the two banks: group 144 is entry 0 of the second bank's list, and so is
// sample 532.
constexpr uint16_t kFirstBank1Group = 144;
constexpr uint16_t kFirstBank1Sample = 532;
constexpr size_t kGroupDescriptorSize = 60;

const std::array<uint8_t, 32>* digestOverride = nullptr;

using Rom = std::span<const uint8_t>;

// The control ROM's last bank is addressed with 16-bit wrap.
uint8_t bank3Byte(Rom c, uint32_t pointer, uint32_t n) {
    return sc55_read_u8(c, kBank3 + ((pointer + n) & 0xFFFF));
}

void bank3Bytes(Rom c, uint16_t pointer, std::array<uint8_t, 256>& out) {
    for (uint32_t n = 0; n < 256; ++n) out[n] = bank3Byte(c, pointer, n);
}

void bank3Bytes(Rom c, uint16_t pointer, std::array<int8_t, 256>& out) {
    // The same bytes are taken as signed, so 0xFF becomes -1.
    for (uint32_t n = 0; n < 256; ++n) out[n] = int8_t(bank3Byte(c, pointer, n));
}

void bank3Words(Rom c, uint16_t pointer, std::array<uint16_t, 256>& out) {
    for (uint32_t n = 0; n < 256; ++n) {
        // The two bytes wrap separately, so a word at pointer 0xFFFF takes its low byte from the
        // start of the bank.
        out[n] = uint16_t((bank3Byte(c, pointer, 2 * n) << 8) | bank3Byte(c, pointer, 2 * n + 1));
    }
}

// Byte tables of bank 3 whose pointers stand in a list of words at C[list].
template <typename Table, size_t N>
void bank3ByteTables(Rom c, size_t list, std::array<Table, N>& out, size_t first = 0, size_t count = N) {
    // The list offset is absolute and does not wrap, unlike the pointers it holds. With first = 16
    // and count = 16 a second list fills the upper half of a 32-entry table.
    for (size_t i = 0; i < count; ++i) bank3Bytes(c, sc55_read_be16(c, list + 2 * i), out[first + i]);
}

void romWords(Rom rom, size_t from, std::span<uint16_t> out) {
    for (size_t i = 0; i < out.size(); ++i) out[i] = sc55_read_be16(rom, from + 2 * i);
}

void romBytes(Rom rom, size_t from, std::span<uint8_t> out) {
    for (size_t i = 0; i < out.size(); ++i) out[i] = sc55_read_u8(rom, from + i);
}

void buildCurves(Rom t, Rom c, std::array<std::array<uint8_t, 256>, 16>& curves) {
    // The pointer list stands in the table ROM, but the curves it points to are in the control
    // ROM.
    for (size_t i = 0; i < curves.size(); ++i) bank3Bytes(c, sc55_read_be16(t, 0x111A + 2 * i), curves[i]);
}

std::vector<uint8_t> flatten(const std::array<std::array<uint8_t, 256>, 16>& curves) {
    std::vector<uint8_t> out;
    for (const auto& curve : curves) out.insert(out.end(), curve.begin(), curve.end());
    return out;
}

std::set<uint16_t> collectGroupIds(Rom c) {
    std::set<uint16_t> ids;
    const auto collect = [&](uint32_t first, uint32_t count) {
        for (uint32_t r = 0; r < count; ++r) {
            const size_t record = first + kSc55InstrumentRecordSize * r;
            // The two partial blocks of a 216-byte record start at 32 and 32 + 92 = 124, with the
            // group id 2 bytes in. The set drops ids shared between partials and yields them in
            // ascending order.
            for (size_t block : {size_t(32), size_t(124)}) {
                const uint16_t id = sc55_read_be16(c, record + block + 2);
                if (id != 0xFFFF) ids.insert(id);
            }
        }
    };
    collect(kBank0, kSc55RomInstruments);
    collect(kBank1, kSc55ExtraInstruments);
    return ids;
}

// Group 150 becomes entry 6 of the second bank: 0xBD00 + 60 * 6 = 0xBE68, read from 0x2BE68.
// Offsets wrap inside the bank.
Sc55SampleGroup readGroup(Rom c, uint16_t id) {
    const bool first = id < kFirstBank1Group;
    const uint32_t bank = first ? kBank0 : kBank1;
    const uint32_t local = first ? id : uint32_t(id - kFirstBank1Group);
    std::array<uint8_t, kGroupDescriptorSize> descriptor{};
    for (uint32_t i = 0; i < kGroupDescriptorSize; ++i) {
        descriptor[i] = sc55_read_u8(c, bank + ((kGroupDescriptors + 60 * local + i) & 0xFFFF));
    }
    Sc55SampleGroup group{};
    group.id = id;
    sc55_set_group_descriptor(group, descriptor);
    return group;
}

// Asks the zone lookup for each of the 128 keys, so a sample is collected only if some key reaches
// it. Silent zones name no sample to import and are skipped.
void collectSampleIds(const Sc55SampleGroup& group, std::set<uint16_t>& ids) {
    for (int key = 0; key < 128; ++key) {
        const int zone = sc55_group_zone(group, uint8_t(key));
        if (zone < 0) sc55_raise_error("Imported group has an uncovered key");
        const uint16_t sample = sc55_zone_sample(group, zone);
        if ((sample & kSc55SilentZone) == 0) ids.insert(sample);
    }
}

// Sample 540 becomes entry 8 of the second bank: 0xDEC0 + 16 * 8 = 0xDF40, read from 0x2DF40.
Sc55Sample readSample(Rom c, uint16_t id) {
    const bool first = id < kFirstBank1Sample;
    const uint32_t bank = first ? kBank0 : kBank1;
    const uint32_t local = first ? id : uint32_t(id - kFirstBank1Sample);
    Sc55Sample sample{};
    sample.id = id;
    sc55_read_sample_descriptor(c, bank + ((kSampleDescriptors + 16 * local) & 0xFFFF), sample.descriptor);
    return sample;
}

// Groups must be read before samples, because their zones decide which samples are needed. A
// sample used by several groups is read once, and both lists end up in ascending id order.
Sc55SampleBank importSampleBank(Rom c) {
    std::vector<Sc55SampleGroup> groups;
    std::set<uint16_t> sampleIds;
    for (uint16_t id : collectGroupIds(c)) {
        groups.push_back(readGroup(c, id));
        collectSampleIds(groups.back(), sampleIds);
    }
    std::vector<Sc55Sample> samples;
    for (uint16_t id : sampleIds) samples.push_back(readSample(c, id));
    Sc55SampleBank bank;
    if (!sc55_build_sample_bank(bank, std::move(groups), std::move(samples))) sc55_raise_error("Invalid sample bank");
    return bank;
}

bool hasRomSizes(Rom t, Rom c) {
    return t.size() == kSc55TableRomSize && c.size() == kSc55ControlRomSize;
}

void importKeyCurves(Sc55SoundTables& tables, Rom t, Rom c) {
    if (!hasRomSizes(t, c)) sc55_raise_error("Unexpected key-table ROM size");
    romWords(t, 0x67C6, tables.follow_factor);
    bank3ByteTables(c, 0x3DC92, tables.key_curves, 0, 16);
    bank3ByteTables(c, 0x3DCB2, tables.key_curves, 16, 16);
    tables.key_curves_present = 1;
}

void importPitchTables(Sc55SoundTables& tables, Rom t, Rom c) {
    romWords(t, 0x7A32, tables.portamento_rate_table);
    tables.portamento_present = 1;
    // Table 0 is filled with zeros instead of being read through the list, so the first pointer
    // used is the one at 0x3DD34.
    tables.pitch_key_tables[0] = {};
    for (size_t i = 1; i < tables.pitch_key_tables.size(); ++i) {
        bank3Words(c, sc55_read_be16(c, 0x3DD32 + 2 * i), tables.pitch_key_tables[i]);
    }
    tables.pitch_key_present = 1;
    // The three windows overlap in the ROM, each starting 22 bytes or 11 words after the previous
    // one. They are stored as separate copies at 0, 192 and 384, so shared values appear more than
    // once.
    const std::span<uint16_t> depth(tables.pitch_depth_tables);
    romWords(t, 0x78C6, depth.subspan(0, 192));
    romWords(t, 0x78DC, depth.subspan(192, 192));
    romWords(t, 0x78F2, depth.subspan(384, 256));
    romBytes(t, 0x79F2, tables.pitch_depth_bytes);
    tables.pitch_depth_present = 1;
}

void importFilterTables(Sc55SoundTables& tables, Rom t, Rom c) {
    romBytes(t, 0x7714, tables.tvf_maps.resonance_limit);
    romWords(t, 0x7612, tables.tvf_maps.cutoff_map);
    romBytes(t, 0x7816, tables.tvf_maps.resonance_ceiling);
    tables.tvf_maps_present = 1;
    for (size_t i = 0; i < tables.tvf_key_curves.size(); ++i) {
        bank3Words(c, sc55_read_be16(c, 0x3DCD2 + 2 * i), tables.tvf_key_curves[i]);
    }
    // These windows overlap too, starting 21 and then 11 words after the one before.
    const std::span<uint16_t> depth(tables.tvf_depth_tables);
    romWords(t, 0x74D2, depth.subspan(0, 192));
    romWords(t, 0x74FC, depth.subspan(192, 192));
    romWords(t, 0x7512, depth.subspan(384, 256));
    bank3ByteTables(c, 0x3DCF2, tables.tvf_time_key_curves, 0, 16);
    bank3ByteTables(c, 0x3DD12, tables.tvf_time_key_curves, 16, 16);
    tables.tvf_curves_present = 1;
}

void importModulationTables(Sc55SoundTables& tables, Rom t, Rom c) {
    romWords(t, 0x7012, tables.lfo_rate_table);
    tables.lfo_rate_present = 1;
    // The second run lies inside the first: 0x7212 is 128 words past 0x7112, so entries 256..383
    // repeat entries 128..255.
    const std::span<uint16_t> lfo(tables.lfo_tables);
    romWords(t, 0x7112, lfo.subspan(0, 256));
    romWords(t, 0x7212, lfo.subspan(256, 128));
    romWords(t, 0x7312, lfo.subspan(384, 128));
    tables.lfo_tables_present = 1;
    romBytes(t, 0x6C8F, tables.pan_table);
    tables.pan_present = 1;
    bank3ByteTables(c, 0x3DD42, tables.pitch_env_key_curves, 0, 16);
    bank3ByteTables(c, 0x3DD62, tables.pitch_env_key_curves, 16, 16);
    tables.pitch_env_present = 1;
}

bool printableName(Rom image, size_t offset) {
    const auto name = image.subspan(offset, 12);
    return std::all_of(name.begin(), name.end(), [](uint8_t b) { return b >= 0x20 && b <= 0x7E; });
}

bool matchesGeneratedDigest(std::span<const uint8_t> blob) {
    const std::array<uint8_t, 32>& wanted = digestOverride ? *digestOverride : sc55_generated_sound_data_digest;
    // A wanted digest of all zeros counts as none set, and the blob is refused without hashing.
    if (std::all_of(wanted.begin(), wanted.end(), [](uint8_t b) { return b == 0; })) return false;
    Sc55Sha256Context context;
    std::array<uint8_t, 32> digest{};
    sc55_sha256_reset(&context);
    sc55_sha256_input(&context, blob.data(), int32_t(blob.size()));
    sc55_sha256_result(&context, digest.data());
    return digest == wanted;
}

}  // namespace

void sc55_override_generated_sound_data_digest(const std::array<uint8_t, 32>* digest) {
    // The pointer is kept, not the digest, so the array must outlive its use here. Null goes back
    // to the built-in digest.
    digestOverride = digest;
}

void sc55_read_sample_descriptor(std::span<const uint8_t> control_rom, uint32_t address,
                                 std::array<uint8_t, 16>& destination) {
    // Only the low 16 bits advance: from 0x1FFF8 the last eight bytes come from 0x10000 onwards.
    const uint32_t bank = address & ~uint32_t(0xFFFF);
    for (uint32_t i = 0; i < 16; ++i) destination[i] = sc55_read_u8(control_rom, bank + ((address + i) & 0xFFFF));
}

void sc55_import_key_level_tables(Sc55SoundTables& tables, std::span<const uint8_t> table_rom,
                                  std::span<const uint8_t> control_rom) {
    // This step can be called without the full import, so it checks the sizes itself before using
    // fixed offsets.
    if (!hasRomSizes(table_rom, control_rom)) sc55_raise_error("Unexpected key-level ROM size");
    romBytes(table_rom, 0x69C6, tables.bias_curve);
    bank3ByteTables(control_rom, 0x3DC72, tables.bias_key_curves);
    tables.bias_present = 1;
}

std::vector<uint8_t> sc55_import_sound_data(std::span<const uint8_t> table_rom, std::span<const uint8_t> control_rom) {
    if (!sc55_verify_rom_pair(table_rom, control_rom)) {
        sc55_raise_error("Native sound-data import requires the verified SC-55 v1.21 ROM pair");
    }
    const Rom t = table_rom;
    const Rom c = control_rom;
    std::array<std::array<uint8_t, 256>, 16> curves{};
    buildCurves(t, c, curves);
    // The struct is over 64 KB, so it lives on the heap. make_unique zeroes it, which starts the
    // present flags at 0.
    auto tables = std::make_unique<Sc55SoundTables>();
    romWords(t, 0x6F12, tables->env_time_table);
    tables->env_time_present = 1;
    romBytes(t, 0x6B0F, tables->attenuation_curve);
    romBytes(t, 0x6B8F, tables->amplitude_curve);
    tables->level_curves_present = 1;

    const Sc55SampleBank bank = importSampleBank(c);
    importKeyCurves(*tables, t, c);
    sc55_import_key_level_tables(*tables, t, c);
    importPitchTables(*tables, t, c);
    importFilterTables(*tables, t, c);
    importModulationTables(*tables, t, c);

    std::vector<uint8_t> blob = sc55_write_sound_data(c.subspan(kBank0, kSc55InstrumentSectionSize), flatten(curves),
                                                      bank, *tables, c.subspan(kBank1, kSc55ExtraSectionSize));
    // An empty blob from a failed write is caught by the size test as well.
    if (blob.size() != kSc55GeneratedSoundDataSize || !matchesGeneratedDigest(blob)) {
        sc55_raise_error("Generated native sound data failed verification");
    }
    return blob;
}

// Uses the fixed offset for a recognised control ROM and otherwise searches for the longest run of
// records with printable names. The count is cleared first, so the early failure returns leave an
// empty table.
bool sc55_find_instrument_records(Sc55InstrumentTable& table, std::span<const uint8_t> image) {
    table.count = 0;
    if (image.size() == kSc55ControlRomSize && sc55_matches_known_image(image, kSc55ControlRom)) {
        return sc55_read_instrument_records(table, image, kBank0, kSc55RomInstruments);
    }
    constexpr size_t kProbe = 8 * kSc55InstrumentRecordSize;
    if (image.size() < kProbe) return false;
    // runs[o / 4]: whole records from o onwards with printable names, counted back from the image's end.
    const size_t offsets = (image.size() + 3) / 4;
    // A record spans 216 / 4 = 54 slots. The 54 extra zeros let the lookup one record ahead run
    // past the last offset and find 0.
    std::vector<uint32_t> runs(offsets + kSc55InstrumentRecordSize / 4, 0);
    // Going backwards means the following record's run is already known. Ten good records in a row
    // get 10 at the first and 1 at the last.
    for (size_t slot = offsets; slot-- > 0;) {
        const size_t offset = slot * 4;
        if (offset + kSc55InstrumentRecordSize > image.size() || !printableName(image, offset)) continue;
        runs[slot] = 1 + runs[slot + kSc55InstrumentRecordSize / 4];
    }
    size_t bestOffset = 0;
    size_t bestRun = 0;
    for (size_t offset = 0; offset + kProbe <= image.size(); offset += 4) {
        // The strict comparison keeps the lowest offset when runs are equally long.
        if (runs[offset / 4] > bestRun) {
            bestRun = runs[offset / 4];
            bestOffset = offset;
        }
    }
    // At least eight consecutive records are required, so a few stray stretches of text do not
    // pass as a table. Longer runs are cut to the 256 slots available.
    if (bestRun <= 7) return false;
    return sc55_read_instrument_records(table, image, bestOffset, std::min(bestRun, kSc55InstrumentSlots));
}
