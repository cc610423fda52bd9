#pragma once
// The native sound data: the instrument records with their two partials, the sample bank and the lookup
// tables that the voice engine reads. Built whole from an SC55MD blob and never changed afterwards.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "synth/sc55/sound_data/sc55_sample_bank.hpp"

inline constexpr size_t kSc55InstrumentSlots = 256;
inline constexpr size_t kSc55InstrumentRecordSize = 216;
inline constexpr size_t kSc55PartialBlockSize = 92;
inline constexpr uint32_t kSc55RomInstruments = 224;
inline constexpr uint32_t kSc55ExtraInstruments = 162;

struct Sc55Partial {
    std::array<uint8_t, 5> values_a;  // low 7 bits of block bytes 18..22
    std::array<uint8_t, 5> values_b;  // 74..78
    std::array<uint8_t, 5> values_c;  // 79..83
    uint8_t signs_a;                  // bit k = bit 7 of the group's k-th byte
    uint8_t signs_b;
    uint8_t signs_c;
    std::array<uint8_t, kSc55PartialBlockSize> raw;  // bytes 2..3: the sample group id, big-endian
    bool present;                                    // false when the group id is 0xFFFF
};

struct Sc55Instrument {
    std::string name;  // trailing spaces removed
    std::array<Sc55Partial, 2> partials;
    std::array<uint8_t, 20> common;  // record bytes 12..31
    uint32_t source_offset;          // of the record in the image it was read from
};

struct Sc55InstrumentTable {
    std::array<Sc55Instrument, kSc55InstrumentSlots> slots;
    int32_t count;
    uint32_t first_offset;
};

// The optional tables, one section each, each followed by its present flag (1 = loaded; 0 = all zero and to
// be treated as missing). 16-bit values are held in host order. Sections that the blob stores as several
// consecutive parts are held as one flat array, since readers index across the part boundaries.
struct Sc55TvfMaps {
    std::array<uint8_t, 256> resonance_limit;  // by cutoff
    std::array<uint16_t, 129> cutoff_map;
    std::array<uint8_t, 128> resonance_ceiling;
};

struct Sc55SoundTables {
    std::array<uint16_t, 128> env_time_table;  // section 2
    uint8_t env_time_present;
    std::array<uint8_t, 128> attenuation_curve;  // section 3
    std::array<uint8_t, 256> amplitude_curve;
    uint8_t level_curves_present;
    std::array<uint16_t, 256> follow_factor;  // section 4; indexed 128 +/- k, 256 = x1.0
    std::array<std::array<uint8_t, 256>, 32> key_curves;
    uint8_t key_curves_present;
    std::array<uint8_t, 129> bias_curve;  // section 5
    std::array<std::array<uint8_t, 256>, 16> bias_key_curves;
    uint8_t bias_present;
    std::array<uint16_t, 128> portamento_rate_table;  // section 6
    uint8_t portamento_present;
    std::array<std::array<uint16_t, 256>, 40> pitch_key_tables;  // section 7; 0x8000 = no offset
    uint8_t pitch_key_present;
    std::array<uint16_t, 640> pitch_depth_tables;  // section 8: 192, 192 and 256 values
    std::array<uint8_t, 256> pitch_depth_bytes;
    uint8_t pitch_depth_present;
    Sc55TvfMaps tvf_maps;  // section 9
    uint8_t tvf_maps_present;
    std::array<std::array<uint16_t, 256>, 16> tvf_key_curves;  // section 10
    std::array<uint16_t, 640> tvf_depth_tables;                // 192, 192 and 256 values
    std::array<std::array<uint8_t, 256>, 32> tvf_time_key_curves;
    uint8_t tvf_curves_present;
    std::array<uint16_t, 256> lfo_rate_table;  // section 11
    uint8_t lfo_rate_present;
    std::array<uint16_t, 512> lfo_tables;  // section 12: 256, 128 and 128 values
    uint8_t lfo_tables_present;
    std::array<uint8_t, 129> pan_table;  // section 13; left gain at 128 - p, right at p
    uint8_t pan_present;
    std::array<std::array<int8_t, 256>, 32> pitch_env_key_curves;  // section 14
    uint8_t pitch_env_present;
};

struct Sc55SoundData {
    Sc55InstrumentTable instruments;                         // the first 224 slots are filled
    std::unique_ptr<Sc55InstrumentTable> extra_instruments;  // version 15 only: 162 more
    std::array<std::array<uint8_t, 256>, 16> curves;
    Sc55SampleBank sample_bank;
    Sc55SoundTables tables;
};

struct Sc55GroupSample {
    uint16_t sample_id;  // bit 15 set = a silent zone; the caller decides
    bool found;
};

// Loads a blob into `slot`; on failure the slot keeps what it held.
bool sc55_load_sound_data(std::unique_ptr<Sc55SoundData>& slot, std::span<const uint8_t> blob);

Sc55GroupSample sc55_find_group_sample(const Sc55SampleBank& bank, uint16_t group_id, uint8_t key);

// Fills `table` from `count` consecutive 216-byte records at `first`. On failure the table's count is 0.
bool sc55_read_instrument_records(Sc55InstrumentTable& table, std::span<const uint8_t> image, size_t first,
                                  size_t count);

// The instrument an instrument number names: 0..223 the ROM set's, 224..385 the extra ones; null for none.
const Sc55Instrument* sc55_instrument(const Sc55SoundData& data, uint32_t number);

void sc55_free_sound_data(Sc55SoundData& data);
