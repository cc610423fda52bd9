#pragma once
// The blob that the sound-data import must make from the sound ROM builder's pair, assembled from what the
// builder placed rather than by the import's own code, and a seam that makes the import accept it.

#include <array>
#include <cstdint>
#include <vector>

#include "synth/sc55/sound_data/sc55_sound_data_import.hpp"
#include "synth/sc55/tests/kit/sc55_rom_builder.hpp"
#include "synth/sc55/tests/kit/sc55_sound_rom_builder.hpp"

namespace sc55test {

std::vector<uint8_t> expected_sound_blob(const SoundRoms& roms);

// While alive, the import takes `blob`'s digest for the generated data's.
class DigestOverride {
public:
    explicit DigestOverride(const std::vector<uint8_t>& blob) : digest_(digest_of(blob)) {
        sc55_override_generated_sound_data_digest(&digest_);
    }
    ~DigestOverride() { sc55_override_generated_sound_data_digest(nullptr); }
    DigestOverride(const DigestOverride&) = delete;
    DigestOverride& operator=(const DigestOverride&) = delete;

private:
    std::array<uint8_t, 32> digest_;
};

}  // namespace sc55test
