#pragma once
// The SC55MD blob, the serialised native sound data: "SC55MD" and two version digits, the 224 instrument
// records and the curves, then the optional table sections 2..N at fixed offsets (N the version), for
// version 15 162 more instrument records, and an SC55SB sample bank that runs to the end.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "synth/sc55/sound_data/sc55_sound_data.hpp"

inline constexpr size_t kSc55InstrumentSectionOffset = 8;
inline constexpr size_t kSc55InstrumentSectionSize = kSc55RomInstruments * kSc55InstrumentRecordSize;  // 48,384
inline constexpr size_t kSc55CurvesOffset = kSc55InstrumentSectionOffset + kSc55InstrumentSectionSize;
inline constexpr size_t kSc55CurvesSize = 16 * 256;
inline constexpr size_t kSc55FirstTableOffset = kSc55CurvesOffset + kSc55CurvesSize;  // 52,488
inline constexpr size_t kSc55TablesEnd = 116492;  // the end of section 14, where section 15 starts
inline constexpr size_t kSc55ExtraSectionSize = kSc55ExtraInstruments * kSc55InstrumentRecordSize;  // 34,992
inline constexpr uint16_t kSc55FirstTableSection = 2;
inline constexpr uint16_t kSc55LastTableSection = 14;
inline constexpr uint16_t kSc55ExtraSection = 15;

// One stored part of a table section: a byte or 16-bit array of Sc55SoundTables.
struct Sc55TablePart {
    size_t member;  // offset in Sc55SoundTables
    uint32_t count;
    uint8_t width;  // 1 or 2 bytes per value
};

struct Sc55TableSection {
    size_t present;  // offset of the section's flag in Sc55SoundTables
    std::array<Sc55TablePart, 3> parts;
    uint8_t part_count;
};

// Sections 2..14 in blob order.
extern const std::array<Sc55TableSection, kSc55LastTableSection - kSc55FirstTableSection + 1> sc55_table_sections;

size_t sc55_table_section_size(const Sc55TableSection& section);
uint8_t& sc55_table_present(Sc55SoundTables& tables, uint16_t section);
uint8_t sc55_table_present(const Sc55SoundTables& tables, uint16_t section);

struct Sc55SoundDataLayout {
    uint16_t version;
    uint64_t extra_offset;        // where section 15 would start
    uint64_t sample_bank_offset;  // the end of the fixed part
    bool ok;
};

Sc55SoundDataLayout sc55_parse_sound_data_header(std::span<const uint8_t> blob);

// The tables whose present flag is 1 are written; they must form an unbroken chain from section 2, and the
// extra records (empty = absent) need section 14. Empty on failure.
std::vector<uint8_t> sc55_write_sound_data(std::span<const uint8_t> instrument_records, std::span<const uint8_t> curves,
                                           const Sc55SampleBank& bank, const Sc55SoundTables& tables,
                                           std::span<const uint8_t> extra_records);

// The inverse of the writer's table step: copies every section that `layout` carries and sets its flag.
void sc55_read_table_sections(Sc55SoundTables& tables, std::span<const uint8_t> blob,
                              const Sc55SoundDataLayout& layout);
