#pragma once
// Playable ROM sets for the module: the digest table's rows filled with images the LA part can build from (a
// CM-32L control ROM and an MT-32 v1.07 one with neutral tables and plain square timbres, a PCM ROM with its
// halves, two reverb ROMs), the other rows random, so that a set of files chooses its model as real dumps do.

#include <cstdint>
#include <string>
#include <vector>

#include "synth/cm64/cm64_rom_set.hpp"
#include "synth/cm64/tests/kit/cm64_test_kit.hpp"

namespace cm64_kit {

// The timbre names of the plain preset A timbres 0..7 that parts 1-8 (MIDI channels 2-9) start with and that
// programs 0..7 select: "TONE 0" to "TONE 7". Timbre n sounds n % 4 + 1 square partials at the key's pitch.
std::string plain_timbre_name(uint32_t number);

const SyntheticRoms& playable_roms();

enum class Mt32Reverb { Own, Cm32l, None };

struct RomFile {
    std::string name;
    std::vector<uint8_t> bytes;
};

// CM-32L control, PCM (1 MiB) and reverb ROMs under names that say nothing of their content.
std::vector<RomFile> cm32l_files();
// The CM-32L files and the four CM-32P ROMs (random images known by digest): a complete CM-64 set.
std::vector<RomFile> cm64_files();
// MT-32 v1.07 control and PCM (512 KiB) ROMs with the reverb ROM asked for.
std::vector<RomFile> mt32_files(Mt32Reverb reverb);

// A set holding the files, as the host's loader would fill it.
Cm64RomSet* rom_set_of(const std::vector<RomFile>& files);

}  // namespace cm64_kit
