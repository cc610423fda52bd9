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

// MIDI channel (0-based) of the first CM-32P part; parts 2 to 6 follow.
inline constexpr uint8_t kPcmFirstChannel = 10;

// CM-32L control, PCM (1 MiB) and reverb ROMs under names that say nothing of their content.
std::vector<RomFile> cm32l_files();
// The CM-32L files and the four CM-32P ROMs: a complete CM-64 set. The CM-32P images are the CM-32P kit's note
// set (cm32p_kit::NoteRoms): internal tones 0-3 loop triangles of periods 64, 48, 80 and 32, root key 60; the
// parts listen on channels 11-16 (0-based 10-15) and a note fades within 50 ms of its note-off.
std::vector<RomFile> cm64_files();
// The CM-64 set with the CM-32P program ROM holding the kit's recognised effect program of template `program`
// (cm32p_kit::ProgramRomBuilder::effect): parts 1, 3 and 5 send into the effect (registers 5 and 6), parts 2, 4
// and 6 dry; a sound sent into the effect comes back once, cm32p_kit::kEchoDelay samples later, once the
// effect's start-up has faded it in. Its digests are those of effect_roms(program).
std::vector<RomFile> cm64_effect_files(int program);
const SyntheticRoms& effect_roms(int program);

// A PCM card dump (512 KiB) whose tone 0 loops a triangle of period 40, root key 60; the card check knows it while
// a ScopedCardDigests for it lives.
const std::vector<uint8_t>& pcm_card();
// MT-32 v1.07 control and PCM (512 KiB) ROMs with the reverb ROM asked for.
std::vector<RomFile> mt32_files(Mt32Reverb reverb);

// A set holding the files, as the host's loader would fill it.
Cm64RomSet* rom_set_of(const std::vector<RomFile>& files);

}  // namespace cm64_kit
