#pragma once
// A synthetic table ROM and control ROM pair that the sound-data import can read: 386 instrument records
// whose partials reach a known set of sample groups, the groups' key zones (with silent and unreachable
// zones) and sample descriptors at the control ROM's bank addresses, two unreferenced groups that would fail
// the import if it collected them, and seeded patterns everywhere else.

#include <cstdint>
#include <vector>

#include "synth/sc55/sound_data/sc55_rom_set.hpp"
#include "synth/sc55/sound_data/sc55_sample_bank.hpp"

namespace sc55test {

struct SoundRoms {
    std::vector<uint8_t> table;
    std::vector<uint8_t> control;
    std::vector<Sc55SampleGroup> groups;  // the referenced groups, ascending
    std::vector<Sc55Sample> samples;      // the samples their keys reach, ascending
    Sc55KnownImageTable known;            // recognises the pair
};

inline constexpr uint32_t kFullBankGroups = 226;
inline constexpr uint32_t kFullBankSamples = 1054;  // with 226 groups the blob is 184,480 bytes
inline constexpr uint16_t kWrappedCurvePointer = 0xFFF0;
inline constexpr uint32_t kWrappedCurve = 5;

// `group_count` (143..226) referenced groups; `sample_count` (at most 1064) samples reached.
SoundRoms build_sound_roms(uint32_t group_count = kFullBankGroups, uint32_t sample_count = kFullBankSamples);

// The bytes of a control ROM address in bank 0x10000 or 0x20000 with the bank's 16-bit wrap.
size_t bank_address(uint32_t bank, uint32_t offset);

}  // namespace sc55test
