/*
 * Converts the lookup tables between their in-memory struct and the big-endian SC55MD byte stream,
 * and works out where the later parts of a blob start. One descriptor table drives the size
 * calculation, the writer and the reader, so a section's layout is stated once and both directions
 * agree. A reader parses the header first and hands the resulting layout to the table step. Bad
 * input comes back as a layout with ok false or as an empty vector.
 */
#include "synth/sc55/sound_data/sc55_sound_data_blob.hpp"

#include <cstring>

#include "synth/sc55/sound_data/sc55_byte_reader.hpp"

namespace {

constexpr char kMagic[] = "SC55MD";
// Even version 1, which has no table sections, needs the 52,488 bytes of the fixed start and a
// sample bank header after them.
constexpr size_t kMinimumBlob = kSc55FirstTableOffset + kSc55SampleBankHeaderSize;

constexpr Sc55TablePart bytes(size_t member, uint32_t count) {
    return {member, count, 1};
}
// The count is in values, not bytes: 128 words take 256 bytes in the blob.
constexpr Sc55TablePart words(size_t member, uint32_t count) {
    return {member, count, 2};
}

#define SC55_AT(member) offsetof(Sc55SoundTables, member)

// Accepts 01 to 15 and returns 0 for other digit pairs, which the header parser treats as a
// refusal. '1' and '5' give 10 + 5 = 15; '0' '0' and '1' '6' give 0.
uint16_t parseVersion(uint8_t tens, uint8_t units) {
    if (tens == '0' && units >= '1' && units <= '9') return uint16_t(units - '0');
    if (tens == '1' && units >= '0' && units <= '5') return uint16_t(10 + units - '0');
    return 0;
}

// Section 2 is entry 0 and section 14 entry 12. The number is not range-checked, so callers must
// keep it within 2..14; section 15 has no entry.
const Sc55TableSection& sectionOf(uint16_t number) {
    return sc55_table_sections[size_t(number - kSc55FirstTableSection)];
}

uint8_t* memberBytes(Sc55SoundTables& tables, const Sc55TablePart& part) {
    return reinterpret_cast<uint8_t*>(&tables) + part.member;
}
const uint8_t* memberBytes(const Sc55SoundTables& tables, const Sc55TablePart& part) {
    return reinterpret_cast<const uint8_t*>(&tables) + part.member;
}

void appendPart(std::vector<uint8_t>& out, const Sc55SoundTables& tables, const Sc55TablePart& part) {
    const uint8_t* from = memberBytes(tables, part);
    if (part.width == 1) {
        out.insert(out.end(), from, from + part.count);
        return;
    }
    // The struct holds host-order values, so they are rewritten high byte first: 0x1234 is stored
    // as 12 34 on any host.
    for (uint32_t i = 0; i < part.count; ++i) {
        uint16_t value;
        std::memcpy(&value, from + 2 * i, 2);
        sc55_append_be16(out, value);
    }
}

// Returns the offset just past the part, where the next part begins. The byte copy checks no
// bounds; sc55_read_table_sections compares the blob size with the layout beforehand.
size_t readPart(Sc55SoundTables& tables, const Sc55TablePart& part, std::span<const uint8_t> blob, size_t at) {
    uint8_t* to = memberBytes(tables, part);
    if (part.width == 1) {
        std::memcpy(to, blob.data() + at, part.count);
        return at + part.count;
    }
    for (uint32_t i = 0; i < part.count; ++i) {
        const uint16_t value = sc55_read_be16(blob, at + 2 * i);
        std::memcpy(to + 2 * i, &value, 2);
    }
    return at + 2 * size_t(part.count);
}

// The last section given, or 0 when the given sections leave a gap.
uint16_t lastChainedSection(const Sc55SoundTables& tables) {
    // Starting at 1 makes section 2 the first valid link and lets a set without tables yield
    // version 1. With 2, 3 and 5 present, section 5 finds last at 3 instead of 4 and the result is
    // 0.
    uint16_t last = 1;
    for (uint16_t number = kSc55FirstTableSection; number <= kSc55LastTableSection; ++number) {
        if (sc55_table_present(tables, number) == 0) continue;
        if (last != number - 1) return 0;
        last = number;
    }
    return last;
}

}  // namespace

// The order of entries and parts is the file format: moving one shifts the sections behind it. The
// sizes add up to 64,004 bytes, which from offset 52,488 ends at kSc55TablesEnd. Two-dimensional
// tables are given as one flat count, such as 32 * 256.
const std::array<Sc55TableSection, kSc55LastTableSection - kSc55FirstTableSection + 1> sc55_table_sections = {{
    {SC55_AT(env_time_present), {words(SC55_AT(env_time_table), 128)}, 1},
    {SC55_AT(level_curves_present), {bytes(SC55_AT(attenuation_curve), 128), bytes(SC55_AT(amplitude_curve), 256)}, 2},
    {SC55_AT(key_curves_present), {words(SC55_AT(follow_factor), 256), bytes(SC55_AT(key_curves), 32 * 256)}, 2},
    {SC55_AT(bias_present), {bytes(SC55_AT(bias_curve), 129), bytes(SC55_AT(bias_key_curves), 16 * 256)}, 2},
    {SC55_AT(portamento_present), {words(SC55_AT(portamento_rate_table), 128)}, 1},
    {SC55_AT(pitch_key_present), {words(SC55_AT(pitch_key_tables), 40 * 256)}, 1},
    {SC55_AT(pitch_depth_present),
     {words(SC55_AT(pitch_depth_tables), 640), bytes(SC55_AT(pitch_depth_bytes), 256)},
     2},
    {SC55_AT(tvf_maps_present),
     {bytes(SC55_AT(tvf_maps.resonance_limit), 256), words(SC55_AT(tvf_maps.cutoff_map), 129),
      bytes(SC55_AT(tvf_maps.resonance_ceiling), 128)},
     3},
    {SC55_AT(tvf_curves_present),
     {words(SC55_AT(tvf_key_curves), 16 * 256), words(SC55_AT(tvf_depth_tables), 640),
      bytes(SC55_AT(tvf_time_key_curves), 32 * 256)},
     3},
    {SC55_AT(lfo_rate_present), {words(SC55_AT(lfo_rate_table), 256)}, 1},
    {SC55_AT(lfo_tables_present), {words(SC55_AT(lfo_tables), 512)}, 1},
    {SC55_AT(pan_present), {bytes(SC55_AT(pan_table), 129)}, 1},
    {SC55_AT(pitch_env_present), {bytes(SC55_AT(pitch_env_key_curves), 32 * 256)}, 1},
}};

#undef SC55_AT

// Section 8, for example, takes 640 * 2 + 256 * 1 = 1,536 bytes.
size_t sc55_table_section_size(const Sc55TableSection& section) {
    size_t size = 0;
    for (uint8_t p = 0; p < section.part_count; ++p) size += size_t(section.parts[p].count) * section.parts[p].width;
    return size;
}

uint8_t& sc55_table_present(Sc55SoundTables& tables, uint16_t section) {
    return *(reinterpret_cast<uint8_t*>(&tables) + sectionOf(section).present);
}

uint8_t sc55_table_present(const Sc55SoundTables& tables, uint16_t section) {
    return *(reinterpret_cast<const uint8_t*>(&tables) + sectionOf(section).present);
}

Sc55SoundDataLayout sc55_parse_sound_data_header(std::span<const uint8_t> blob) {
    Sc55SoundDataLayout layout{};
    if (blob.size() < kMinimumBlob || std::memcmp(blob.data(), kMagic, 6) != 0) return layout;
    layout.version = parseVersion(blob[6], blob[7]);
    if (layout.version == 0) return layout;
    layout.extra_offset = kSc55FirstTableOffset;
    // Version N carries sections 2..N, so version 3 adds 256 + 384 bytes. The second limit stops
    // version 15 at section 14, since its extra records are added separately below.
    for (uint16_t number = kSc55FirstTableSection; number <= kSc55LastTableSection && number <= layout.version;
         ++number) {
        layout.extra_offset += sc55_table_section_size(sectionOf(number));
    }
    layout.sample_bank_offset = layout.extra_offset + (layout.version == kSc55ExtraSection ? kSc55ExtraSectionSize : 0);
    // Room for the bank's header is enough here; the bank's contents are not examined. A blob cut
    // short keeps its parsed version but has ok false.
    layout.ok = blob.size() >= layout.sample_bank_offset + kSc55SampleBankHeaderSize;
    return layout;
}

std::vector<uint8_t> sc55_write_sound_data(std::span<const uint8_t> instrument_records, std::span<const uint8_t> curves,
                                           const Sc55SampleBank& bank, const Sc55SoundTables& tables,
                                           std::span<const uint8_t> extra_records) {
    if (instrument_records.size() != kSc55InstrumentSectionSize || curves.size() != kSc55CurvesSize) return {};
    const uint16_t last = lastChainedSection(tables);
    if (last == 0) return {};
    // Version 15 implies sections 2..14, so extra records are refused when the chain ends earlier.
    if (!extra_records.empty() && (last != kSc55LastTableSection || extra_records.size() != kSc55ExtraSectionSize)) {
        return {};
    }
    const std::vector<uint8_t> sampleBank = sc55_write_sample_bank(bank);
    if (sampleBank.empty()) return {};

    const uint16_t version = extra_records.empty() ? last : kSc55ExtraSection;
    const std::array<uint8_t, 8> header = {
        'S', 'C', '5', '5', 'M', 'D', uint8_t('0' + version / 10), uint8_t('0' + version % 10)};
    std::vector<uint8_t> out;
    out.reserve(kSc55TablesEnd + kSc55ExtraSectionSize + sampleBank.size());
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), instrument_records.begin(), instrument_records.end());
    out.insert(out.end(), curves.begin(), curves.end());
    for (uint16_t number = kSc55FirstTableSection; number <= last; ++number) {
        const Sc55TableSection& section = sectionOf(number);
        for (uint8_t p = 0; p < section.part_count; ++p) appendPart(out, tables, section.parts[p]);
    }
    out.insert(out.end(), extra_records.begin(), extra_records.end());
    out.insert(out.end(), sampleBank.begin(), sampleBank.end());
    return out;
}

void sc55_read_table_sections(Sc55SoundTables& tables, std::span<const uint8_t> blob,
                              const Sc55SoundDataLayout& layout) {
    // The size is compared again because the layout may have been parsed from a different, longer
    // blob.
    if (!layout.ok || blob.size() < layout.extra_offset) return;
    size_t at = kSc55FirstTableOffset;
    for (uint16_t number = kSc55FirstTableSection; number <= kSc55LastTableSection && number <= layout.version;
         ++number) {
        const Sc55TableSection& section = sectionOf(number);
        for (uint8_t p = 0; p < section.part_count; ++p) at = readPart(tables, section.parts[p], blob, at);
        // The flag is set after the section's last part is copied. Flags of sections beyond the
        // version are left as they were.
        sc55_table_present(tables, number) = 1;
    }
}
