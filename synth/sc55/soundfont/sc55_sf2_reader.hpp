#pragma once
// The SoundFont 2 reader: walks the RIFF structure through the host's source, notes where the 16-bit sample
// data lies without reading it, parses the preset data into flat tables, and answers which sample region a
// preset plays for a key and velocity, with its pitch, loop and level settings.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "synth/sc55/soundfont/sc55_soundfont_source.hpp"

struct Sc55Sf2Preset {
    uint16_t program;
    uint16_t bank;
    uint32_t first_zone;  // its zones are preset_zones[first_zone .. end_zone - 1]
    uint32_t end_zone;
};

struct Sc55Sf2Generator {
    uint16_t number;
    int16_t amount;  // ranges hold the low bound in the low byte, the high bound in the high byte
};

struct Sc55Sf2Sample {
    uint32_t start;  // frame indexes into the sample data
    uint32_t end;
    uint32_t loop_start;
    uint32_t loop_end;
    uint32_t sample_rate;
    uint8_t recorded_pitch;
    int8_t pitch_correction;  // cents
    uint16_t sample_type;     // bit 15: a ROM sample; bit 4: a compressed one
};

struct Sc55Sf2Reader {
    SoundFontSource source;
    uint64_t sample_data_offset;  // of the first byte of the "smpl" data
    uint32_t sample_frame_count;  // 16-bit mono frames; 0 = no sample data
    std::vector<Sc55Sf2Preset> presets;
    std::vector<uint32_t> preset_zones;  // generator index per "pbag" record, terminal included
    std::vector<uint32_t> instrument_zones;
    std::vector<Sc55Sf2Generator> preset_generators;
    std::vector<Sc55Sf2Generator> instrument_generators;
    std::vector<uint32_t> instruments;  // zone index per "inst" record, terminal included
    std::vector<Sc55Sf2Sample> samples;
};

struct Sc55Sf2Zone {
    int32_t start;  // region frames, end exclusive
    int32_t end;
    int32_t loop_start;  // 0 when not looped
    int32_t loop_end;
    bool looped;
    uint8_t root_key;
    int32_t tune_cents;
    int16_t scale_tuning;  // cents per key, 0..1200
    uint32_t sample_rate;
    int16_t attenuation;  // centibels, 0..1440
    uint8_t fixed_key;    // 255 = none
    bool found;
};

inline constexpr uint8_t kSc55Sf2NoFixedKey = 255;

// Null on success, else a fixed message; the caller frees the reader either way.
const char* sc55_sf2_open(Sc55Sf2Reader& reader, const SoundFontSource& source);
// Parses the payload of the "pdta" list into the reader's tables.
bool sc55_sf2_parse_pdta(Sc55Sf2Reader& reader, std::span<const uint8_t> data);
Sc55Sf2Zone sc55_sf2_find_zone(const Sc55Sf2Reader& reader, uint16_t bank, uint16_t program, uint8_t key,
                               uint8_t velocity);
void sc55_sf2_reader_free(Sc55Sf2Reader& reader);
