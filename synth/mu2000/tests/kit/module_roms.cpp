#include "synth/mu2000/tests/kit/module_roms.hpp"

#include "synth/mu2000/tests/kit/note_rig.hpp"
#include "synth/mu2000/tests/kit/plain_reverb.hpp"
#include "synth/mu2000/tests/kit/synthetic_voices.hpp"

namespace smu2000::testing {
namespace {

module_roms build() {
    // The note rig's voice and sine and the standard shared tables (a flat master EQ among them); the program ROM's
    // zero voice tables send every program to its voice record.
    note_rig rig(std::vector<element_bytes>{neutral_element()});
    native_fx::testing::synthetic_program_rom& program = rig.roms().program();
    program.fill_standard_tables();
    put_plain_reverb(program, module_roms::tail_reverb_msb);
    // The default kit's direct-wave drums, which need no voice map and so play whatever the ROM's version.
    put_direct_wave_pitch_table(program);
    put_drum_kit(program, module_roms::drum_kit, first_kit_table);
    for (uint32_t n = 0; n < module_roms::drum_keys.size(); ++n) {
        const module_roms::drum_key& d = module_roms::drum_keys[n];
        put_kit_note(program, first_kit_table, d.key, n, direct_wave_kit_note(program, uint8_t(60 + d.semitones)));
    }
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
