/*
 * Builds the synthetic ROM images once per process and hands them out as named files or as a
 * filled ROM set. The build starts from random rows, overwrites those the module has to play, and
 * cuts halves and byte pairs again from the new images so that the relations between rows still
 * hold. The file lists copy rows out of the playable set, while each effect set clones it and
 * swaps one row. Rows are addressed by their position in the digest table, so the row constants
 * must follow that table.
 */
#include "synth/cm64/tests/kit/cm64_module_roms.hpp"

#include <array>
#include <cstdio>
#include <cstring>

#include "synth/cm64/cm32p/controller/cm32p_program_tables.hpp"
#include "synth/cm64/cm32p/tests/kit/cm32p_part_driver.hpp"
#include "synth/cm64/la/la_control_rom_variants.hpp"
#include "synth/cm64/la/tests/kit/la_part_kit.hpp"
#include "synth/cm64/la/tests/kit/la_reverb_rom_builder.hpp"

namespace cm64_kit {
namespace {

constexpr size_t kPcmBytes = 1048576;
constexpr size_t kCm32lControlRow = 0;
constexpr size_t kCm32lReverbRow = 1;
constexpr size_t kPcmFirstHalfRow = 2;
constexpr size_t kPcmWholeRow = 4;
constexpr size_t kCm32pProgramRow = 5;
constexpr size_t kCm32pWaveIc18Row = 6;
constexpr size_t kMt32ReverbRow = 11;
constexpr size_t kMt32V107Row = 12;
constexpr uint8_t kPcmReleaseOffset = 200;  // past the top of the release rates: a note fades within 50 ms

std::vector<uint8_t> playable_control_rom(const LaRomAddressBlock& addresses) {
    la_kit::ControlRomBuilder builder(addresses);
    la_kit::make_playable(builder);
    for (uint32_t n = 0; n < 8; ++n) {
        // The mask sets the low n % 4 + 1 bits, one per partial: n = 2 gives (1 << 3) - 1 = 7, n =
        // 7 gives 15.
        LaTimbre timbre = la_kit::plain_timbre(uint8_t((1u << (n % 4 + 1)) - 1));
        const std::string name = plain_timbre_name(n);
        // The name is padded with spaces and gets no terminator; only the six characters of the
        // text go over the padding.
        std::memset(timbre.name, ' ', sizeof timbre.name);
        std::memcpy(timbre.name, name.data(), name.size());
        builder.set_timbre(kLaGroupPresetA, n, timbre);
    }
    return builder.build();
}

constexpr size_t kReleaseOffsetByte = 11;  // of a part record; programs and card defaults carry it too
constexpr size_t kProgramBytes = 19;
constexpr size_t kCardDefaultsFrom = 2;  // the card defaults start at record byte 2

// The CM-32P parts listen on channels 11 to 16, clear of the LA parts, and their notes fade after a note-off.
const cm32p_kit::NoteRoms& pcm_roms() {
    static const cm32p_kit::NoteRoms roms = [] {
        cm32p_kit::NoteRoms r;
        for (int p = 0; p < 6; ++p) {
            r.program.system_byte(10 + size_t(p), uint8_t(kPcmFirstChannel + p));
            r.program.part_record(p, kReleaseOffsetByte, kPcmReleaseOffset);
        }
        // Programs lie 19 bytes apart, so the release byte of program 2 is at 2 * 19 + 11 = 49
        // from the start of the programs.
        for (size_t prog = 0; prog < 64; ++prog)
            r.program.byte(cm32p_table::kPrograms + kProgramBytes * prog + kReleaseOffsetByte, kPcmReleaseOffset);
        // The card defaults leave out the first two record bytes, so record byte 11 lies at offset
        // 11 - 2 = 9 there.
        r.program.byte(cm32p_table::kCardDefaults + kReleaseOffsetByte - kCardDefaultsFrom, kPcmReleaseOffset);
        return r;
    }();
    return roms;
}

SyntheticRoms build_playable_roms() {
    SyntheticRoms roms = make_synthetic_roms(57);
    auto& r = roms.rows;
    r[kCm32lControlRow] = playable_control_rom(kLaCm32lAddresses);
    r[kCm32lReverbRow] = la_kit::make_reverb_rom(0);
    r[kPcmWholeRow] = la_kit::make_pcm_rom(kPcmBytes, 11);
    r[kPcmFirstHalfRow].assign(r[kPcmWholeRow].begin(), r[kPcmWholeRow].begin() + kPcmBytes / 2);
    r[3].assign(r[kPcmWholeRow].begin() + kPcmBytes / 2, r[kPcmWholeRow].end());
    // Rows 9 and 10 split the new first half again, 262144 bytes each, so row 2 must be filled
    // before them.
    r[9].assign(r[kPcmFirstHalfRow].begin(), r[kPcmFirstHalfRow].begin() + kPcmBytes / 4);
    r[10].assign(r[kPcmFirstHalfRow].begin() + kPcmBytes / 4, r[kPcmFirstHalfRow].end());
    r[kCm32pProgramRow] = pcm_roms().program.build();
    const auto waves = pcm_roms().waves.scrambled();
    for (size_t k = 0; k < waves.size(); ++k) r[kCm32pWaveIc18Row + k] = waves[k];
    r[kMt32ReverbRow] = la_kit::make_reverb_rom(7);
    r[kMt32V107Row] = playable_control_rom(kLaControlRomVariants[0].addresses);
    // The pair is cut from the control image just written; the pair from the random set would not
    // match it.
    r[kMt32V107Row + 1] = even_bytes(r[kMt32V107Row]);
    r[kMt32V107Row + 2] = odd_bytes(r[kMt32V107Row]);
    return roms;
}

RomFile file(const char* name, size_t row) {
    return {name, playable_roms().rows[row]};
}

}  // namespace

std::string plain_timbre_name(uint32_t number) {
    char name[16];
    std::snprintf(name, sizeof name, "TONE %u", number);
    return name;
}

const SyntheticRoms& playable_roms() {
    static const SyntheticRoms roms = build_playable_roms();
    return roms;
}

std::vector<RomFile> cm32l_files() {
    return {file("a.rom", kCm32lControlRow), file("b.rom", kPcmWholeRow), file("c.rom", kCm32lReverbRow)};
}

std::vector<RomFile> cm64_files() {
    std::vector<RomFile> files = cm32l_files();
    files.push_back(file("d.rom", kCm32pProgramRow));
    files.push_back(file("e.rom", kCm32pWaveIc18Row));
    files.push_back(file("f.rom", kCm32pWaveIc18Row + 1));
    files.push_back(file("g.rom", kCm32pWaveIc18Row + 2));
    return files;
}

const SyntheticRoms& effect_roms(int program) {
    constexpr size_t kRoutingByte = 8;  // of a part record: into the effect when non-zero
    static const std::array<SyntheticRoms, 3> roms = [] {
        std::array<SyntheticRoms, 3> sets;
        for (int p = 0; p < 3; ++p) {
            // Works on a copy, so the effect and routing bytes of one template reach neither the
            // next template nor the shared CM-32P images.
            cm32p_kit::ProgramRomBuilder builder = pcm_roms().program;
            builder.effect(p);
            for (int part : {0, 2, 4}) builder.part_record(part, kRoutingByte, 1);
            sets[size_t(p)] = playable_roms();
            sets[size_t(p)].rows[kCm32pProgramRow] = builder.build();
        }
        return sets;
    }();
    // The number is used directly as an index, so it must be 0, 1 or 2.
    return roms[size_t(program)];
}

std::vector<RomFile> cm64_effect_files(int program) {
    std::vector<RomFile> files = cm64_files();
    // Index 3 is the CM-32P program ROM because cm64_files() appends it right after the three
    // CM-32L files; a change of order there must be followed here.
    files[3].bytes = effect_roms(program).rows[kCm32pProgramRow];
    return files;
}

const std::vector<uint8_t>& pcm_card() {
    static const std::vector<uint8_t> card = pcm_roms().card_dump();
    return card;
}

std::vector<RomFile> mt32_files(Mt32Reverb reverb) {
    std::vector<RomFile> files = {file("a.rom", kMt32V107Row), file("b.rom", kPcmFirstHalfRow)};
    if (reverb == Mt32Reverb::Own) files.push_back(file("c.rom", kMt32ReverbRow));
    if (reverb == Mt32Reverb::Cm32l) files.push_back(file("c.rom", kCm32lReverbRow));
    return files;
}

Cm64RomSet* rom_set_of(const std::vector<RomFile>& files) {
    Cm64RomSet* set = cm64_rom_set_create();
    for (const RomFile& f : files) {
        // The set is given a copy, so the caller's files keep their bytes and can fill another
        // set.
        std::vector<uint8_t> image = f.bytes;
        cm64_rom_set_add(set, image);
    }
    return set;
}

}  // namespace cm64_kit
