#pragma once
// Native sound data from the verified table ROM and control ROM: the instrument records, the sample groups and
// samples that the instruments reach, and the lookup tables, serialised as a version 15 SC55MD blob. Runs
// under the set-up escape: every failure raises its fixed message.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "synth/sc55/sound_data/sc55_sound_data.hpp"

inline constexpr size_t kSc55GeneratedSoundDataSize = 184480;

// The digest of the blob that the import makes from the v1.21 pair. Only the real ROMs give it; until then it
// is all zero and matches nothing.
extern const std::array<uint8_t, 32> sc55_generated_sound_data_digest;

// Test seam: the import checks against `digest` instead; nullptr restores the built-in one.
void sc55_override_generated_sound_data_digest(const std::array<uint8_t, 32>* digest);

std::vector<uint8_t> sc55_import_sound_data(std::span<const uint8_t> table_rom, std::span<const uint8_t> control_rom);

// Section 5: the bias curve and the bias key curves.
void sc55_import_key_level_tables(Sc55SoundTables& tables, std::span<const uint8_t> table_rom,
                                  std::span<const uint8_t> control_rom);

// The 16 bytes at `address`, wrapping within the address's 64 KiB bank.
void sc55_read_sample_descriptor(std::span<const uint8_t> control_rom, uint32_t address,
                                 std::array<uint8_t, 16>& destination);

// Finds and reads the instrument records of a 256 KiB control ROM: at 0x10000 for the known image, else at the
// longest run of records with printable names (more than 7).
bool sc55_find_instrument_records(Sc55InstrumentTable& table, std::span<const uint8_t> image);
