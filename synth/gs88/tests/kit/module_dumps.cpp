/*
 * Builds the kit's ROM dumps from the synth rig's control ROM and wave image, then hands them out
 * either as shared constants or as file sets. Each dump set is built on first use and kept in a
 * function-local static; the effects set starts as a copy of the plain one. The scoped descriptor
 * class reads its records from that same plain control ROM.
 */
#include "synth/gs88/tests/kit/module_dumps.hpp"

#include <algorithm>

#include "synth/gs88/tests/kit/synth_rig.hpp"

namespace gs88::testkit {

namespace {

constexpr uint32_t kWaveImageBanks = 20;

ModuleDumps buildDumps() {
    const WaveRomBuilder waves = synthWaves(kWaveImageBanks);
    return ModuleDumps{synthControlRom().image(), waves.scrambledDump(0), waves.scrambledDump(1),
                       waves.scrambledDump(2)};
}

RomFiles filesOf(const ModuleDumps& dumps) {
    RomFiles files;
    files.controlRom = dumps.controlRom;
    files.waveRomA = dumps.waveRomA;
    files.waveRomB = dumps.waveRomB;
    files.waveRomC = dumps.waveRomC;
    return files;
}

}  // namespace

ScopedTableDescriptors::ScopedTableDescriptors() {
    const std::vector<uint8_t>& image = moduleDumps().controlRom;
    const uint32_t descriptor = tables::tableDescriptorRecord.offset;
    std::copy_n(image.begin() + descriptor, descriptors_.descriptorRecord.size(),
                descriptors_.descriptorRecord.begin());
    for (size_t r = 0; r < descriptors_.pointerRecords.size(); ++r) {
        const uint32_t pointer = tables::tablePointerRecords.offset + static_cast<uint32_t>(4 * r);
        std::copy_n(image.begin() + pointer, 4, descriptors_.pointerRecords[r].begin());
    }
    overrideSupportedTableDescriptors({&descriptors_, 1});
}

// Passes an empty list, not the list in force before the constructor, so one scope must not be
// nested in another.
ScopedTableDescriptors::~ScopedTableDescriptors() {
    overrideSupportedTableDescriptors({});
}

std::vector<uint8_t> foreignControlRom() {
    std::vector<uint8_t> image = moduleDumps().controlRom;
    // Inverting all eight bits guarantees a different byte whatever the rig's record holds.
    image[tables::tableDescriptorRecord.offset] ^= 0xFF;
    return image;
}

const ModuleDumps& moduleDumps() {
    static const ModuleDumps dumps = buildDumps();
    return dumps;
}

const ModuleDumps& effectsModuleDumps() {
    static const ModuleDumps dumps = [] {
        // The copy reuses the 20-bank wave dumps already built; only the control ROM is replaced.
        ModuleDumps d = moduleDumps();
        d.controlRom = synthEffectsControlRom().image();
        return d;
    }();
    return dumps;
}

RomFiles moduleRomFiles() {
    return filesOf(moduleDumps());
}

RomFiles effectsModuleRomFiles() {
    return filesOf(effectsModuleDumps());
}

}  // namespace gs88::testkit
