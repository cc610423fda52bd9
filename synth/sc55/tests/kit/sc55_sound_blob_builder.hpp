#pragma once
// Small valid sample banks, instrument records, tables and SC55MD blobs for the sound-data tests.

#include <cstdint>
#include <memory>
#include <vector>

#include "synth/sc55/sound_data/sc55_sample_bank.hpp"
#include "synth/sc55/sound_data/sc55_sound_data.hpp"

namespace sc55test {

// A group whose keys up to `split` play `low` and the rest `high` (either may be silent).
Sc55SampleGroup split_group(uint16_t id, uint8_t split, uint16_t low, uint16_t high);
Sc55Sample plain_sample(uint16_t id);

// Groups 3, 9 and 40 over samples 0..4 (sample 4 unused), no extension bytes.
Sc55SampleBank small_bank();

// `count` 216-byte records named "Inst NNN" whose first partial names group_ids[i % n] and whose second is absent;
// neither partial offsets its key.
std::vector<uint8_t> instrument_records(uint32_t count, const std::vector<uint16_t>& group_ids);

// Every table filled with a pattern of its own; sections 2..`last_section` marked present.
std::unique_ptr<Sc55SoundTables> patterned_tables(uint16_t last_section);

// A valid blob of `version` (1..15) over small_bank() and records naming its groups.
std::vector<uint8_t> sound_blob(uint16_t version);

}  // namespace sc55test
