#include "synth/cm64/tests/kit/cm64_module_roms.hpp"

#include <cstdio>
#include <cstring>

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

std::vector<uint8_t> playable_control_rom(const LaRomAddressBlock& addresses) {
    la_kit::ControlRomBuilder builder(addresses);
    la_kit::make_playable(builder);
    for (uint32_t n = 0; n < 8; ++n) {
        LaTimbre timbre = la_kit::plain_timbre(uint8_t((1u << (n % 4 + 1)) - 1));
        const std::string name = plain_timbre_name(n);
        std::memset(timbre.name, ' ', sizeof timbre.name);
        std::memcpy(timbre.name, name.data(), name.size());
        builder.set_timbre(kLaGroupPresetA, n, timbre);
    }
    return builder.build();
}

SyntheticRoms build_playable_roms() {
    SyntheticRoms roms = make_synthetic_roms(57);
    auto& r = roms.rows;
    r[kCm32lControlRow] = playable_control_rom(kLaCm32lAddresses);
    r[kCm32lReverbRow] = la_kit::make_reverb_rom(0);
    r[kPcmWholeRow] = la_kit::make_pcm_rom(kPcmBytes, 11);
    r[kPcmFirstHalfRow].assign(r[kPcmWholeRow].begin(), r[kPcmWholeRow].begin() + kPcmBytes / 2);
    r[3].assign(r[kPcmWholeRow].begin() + kPcmBytes / 2, r[kPcmWholeRow].end());
    r[9].assign(r[kPcmFirstHalfRow].begin(), r[kPcmFirstHalfRow].begin() + kPcmBytes / 4);
    r[10].assign(r[kPcmFirstHalfRow].begin() + kPcmBytes / 4, r[kPcmFirstHalfRow].end());
    r[kMt32ReverbRow] = la_kit::make_reverb_rom(7);
    r[kMt32V107Row] = playable_control_rom(kLaControlRomVariants[0].addresses);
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

std::vector<RomFile> mt32_files(Mt32Reverb reverb) {
    std::vector<RomFile> files = {file("a.rom", kMt32V107Row), file("b.rom", kPcmFirstHalfRow)};
    if (reverb == Mt32Reverb::Own) files.push_back(file("c.rom", kMt32ReverbRow));
    if (reverb == Mt32Reverb::Cm32l) files.push_back(file("c.rom", kCm32lReverbRow));
    return files;
}

Cm64RomSet* rom_set_of(const std::vector<RomFile>& files) {
    Cm64RomSet* set = cm64_rom_set_create();
    for (const RomFile& f : files) {
        std::vector<uint8_t> image = f.bytes;
        cm64_rom_set_add(set, image);
    }
    return set;
}

}  // namespace cm64_kit
