#pragma once
// The synth rig's sound set (one melodic tone on bank 0 whose partial plays a looped 64-sample sine with root key
// 60, the rig's drum set, neutral tables, flat EQ) as the user's four dumps: the 1 MiB control ROM and the three
// wave ROMs as the device's wiring scrambles them, ready for `gs88_create` or for an "sc88pro" folder.

#include <cstdint>
#include <vector>

#include "synth/gs88/gs88_module.hpp"
#include "synth/gs88/rom/control_rom_tables.hpp"

namespace gs88::testkit {

struct ModuleDumps {
    std::vector<uint8_t> controlRom;
    std::vector<uint8_t> waveRomA;
    std::vector<uint8_t> waveRomB;
    std::vector<uint8_t> waveRomC;
};

// While alive, the engine takes only control ROMs with the table descriptors of the rig's: one with another
// descriptor record fails its image check after the ROM images are built.
class ScopedTableDescriptors {
public:
    ScopedTableDescriptors();
    ~ScopedTableDescriptors();
    ScopedTableDescriptors(const ScopedTableDescriptors&) = delete;
    ScopedTableDescriptors& operator=(const ScopedTableDescriptors&) = delete;

private:
    TableDescriptors descriptors_{};
};

// The rig's control ROM with one byte of its descriptor record changed.
std::vector<uint8_t> foreignControlRom();

// Built once per test binary.
const ModuleDumps& moduleDumps();
// A fresh copy of the dumps.
RomFiles moduleRomFiles();
// The dumps with the control ROM of working system effects and insertion tables (`synthEffectsControlRom`) in
// place of the plain one, for runs whose effects must compute what they would on a device.
const ModuleDumps& effectsModuleDumps();
RomFiles effectsModuleRomFiles();

}  // namespace gs88::testkit
