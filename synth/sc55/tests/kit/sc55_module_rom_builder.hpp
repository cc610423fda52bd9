#pragma once
// A complete synthetic SC-55 ROM set for the module: the sound ROM builder's pair with the controller rig's
// system defaults, rhythm block, melodic presets and effect tables written where the control ROM holds them,
// three distinct wave ROMs as dumped, and the digests that make recognition and the import accept them.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "synth/sc55/sound_data/sc55_rom_set.hpp"
#include "synth/sc55/tests/kit/sc55_rom_builder.hpp"
#include "synth/sc55/tests/kit/sc55_sound_blob_expectation.hpp"

namespace sc55test {

struct ModuleRoms {
    std::array<std::vector<uint8_t>, kSc55RomSlots> images;  // slot order, the wave ROMs scrambled
    Sc55KnownImageTable known;
    std::vector<uint8_t> generated_blob;  // what the import makes of the pair
};

// Wave ROM k holds the 16-bit pattern seeded by k in chip order.
ModuleRoms build_module_roms();

// A set filled with the images of the given slots.
Sc55RomSet module_rom_set(const ModuleRoms& roms, std::initializer_list<uint32_t> slots = {0, 1, 2, 3, 4});

// While alive, the module recognises the synthetic images and accepts their generated data.
class ModuleRomsAccepted {
public:
    explicit ModuleRomsAccepted(const ModuleRoms& roms) : known_(roms.known), digest_(roms.generated_blob) {}

private:
    KnownImagesOverride known_;
    DigestOverride digest_;
};

}  // namespace sc55test
