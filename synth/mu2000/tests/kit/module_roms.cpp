#include "synth/mu2000/tests/kit/module_roms.hpp"

#include "synth/mu2000/tests/kit/note_rig.hpp"

namespace smu2000::testing {
namespace {

module_roms build() {
    // The note rig's voice and sine and the standard shared tables (a flat master EQ among them); the program ROM's
    // zero voice tables send every program to its voice record.
    note_rig rig(std::vector<element_bytes>{neutral_element()});
    rig.roms().program().fill_standard_tables();
    module_roms roms;
    roms.program = rig.roms().program_bytes();
    roms.font = rig.roms().font();
    roms.waves = rig.waves().wave_roms();
    roms.known_version = rig.roms().known_version_values();
    return roms;
}

}  // namespace

const module_roms& playable_module_roms() {
    static const module_roms roms = build();
    return roms;
}

}  // namespace smu2000::testing
