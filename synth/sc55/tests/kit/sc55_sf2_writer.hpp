#pragma once
// SoundFont 2 files for tests: a small writer of presets, instruments, sample headers and sample data, the
// RIFF pieces for crafting broken files, and sources over bytes in memory (with a read that can be made to
// fail or corrupt) and over a file on disk.

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "synth/sc55/soundfont/sc55_soundfont_source.hpp"

namespace sc55test {

struct Sf2Gen {
    uint16_t number;
    int16_t amount;
};

// Generator records by name (SoundFont 2 numbering).
Sf2Gen gen_key_range(uint8_t low, uint8_t high);
Sf2Gen gen_velocity_range(uint8_t low, uint8_t high);
Sf2Gen gen_instrument(uint16_t index);
Sf2Gen gen_sample(uint16_t index);
Sf2Gen gen(uint16_t number, int16_t amount);

using Sf2Zone = std::vector<Sf2Gen>;  // a zone without its terminal generator is a global zone

struct Sf2Preset {
    uint16_t program;
    uint16_t bank;
    std::vector<Sf2Zone> zones;
};

struct Sf2Instrument {
    std::vector<Sf2Zone> zones;
};

struct Sf2SampleHeader {
    uint32_t start;
    uint32_t end;
    uint32_t loop_start;
    uint32_t loop_end;
    uint32_t sample_rate;
    uint8_t recorded_pitch;
    int8_t pitch_correction;
    uint16_t sample_type;
};

struct Sf2File {
    std::vector<Sf2Preset> presets;
    std::vector<Sf2Instrument> instruments;
    std::vector<Sf2SampleHeader> samples;
    std::vector<int16_t> sample_data;
    uint16_t version_major = 2;
};

// A font of one preset (bank, program) over one instrument playing one looped sample of `frames` at 32000 Hz
// with its loop over the second half and root key 60.
Sf2File one_sample_font(uint16_t bank, uint16_t program, const std::vector<int16_t>& frames);
// `length` frames of a sine of `period` frames and `amplitude`.
std::vector<int16_t> sine_frames(size_t length, double period, double amplitude);

std::vector<uint8_t> write_sf2(const Sf2File& file);
// The "pdta" payload alone (its seven record sub-chunks and the modulator lists).
std::vector<uint8_t> pdta_payload(const Sf2File& file);

// RIFF pieces: a chunk of `tag` around `payload` (padded to an even size), and a LIST of `type`.
std::vector<uint8_t> riff_chunk(const char* tag, const std::vector<uint8_t>& payload);
std::vector<uint8_t> list_chunk(const char* type, std::initializer_list<std::vector<uint8_t>> chunks);
// The "pdta" LIST around a payload.
std::vector<uint8_t> pdta_list(const std::vector<uint8_t>& payload);
// "RIFF", the size of the rest, "sfbk", then the chunks.
std::vector<uint8_t> sfbk_file(std::initializer_list<std::vector<uint8_t>> chunks);
void put_le32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value);
// The offset of the first occurrence of a four-character tag, or npos.
size_t find_tag(const std::vector<uint8_t>& bytes, const char* tag, size_t from = 0);

// A source over bytes in memory. `fail_from_read` (counting from 0) makes that read and every later one fail;
// `corrupt` flips every byte that a read returns at or after `corrupt_from`.
class MemorySource {
public:
    explicit MemorySource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    SoundFontSource source() { return {this, &MemorySource::read}; }
    std::vector<uint8_t>& bytes() { return bytes_; }
    uint64_t reads = 0;
    uint64_t bytes_read = 0;
    uint64_t fail_from_read = UINT64_MAX;
    uint64_t corrupt_from = UINT64_MAX;

private:
    static bool read(void* user, uint64_t offset, void* destination, uint64_t length);
    std::vector<uint8_t> bytes_;
};

// A source over a file on disk; `open()` is false when the file cannot be opened.
class FileSource {
public:
    explicit FileSource(const std::string& path) : file_(path, std::ios::binary) {}
    bool open() const { return file_.is_open(); }
    SoundFontSource source() { return {this, &FileSource::read}; }

private:
    static bool read(void* user, uint64_t offset, void* destination, uint64_t length);
    std::ifstream file_;
};

}  // namespace sc55test
