// Fuzz target of the MU2000's MIDI input: any byte stream in any split reaches the module's MIDI input, with render
// calls between the pieces, on a synthetic ROM set whose program ROM is random apart from its recognition marks and
// taken for the known version, so that every part plays the random voice records, elements, key zones and kits
// its bank and program select. Each input's first byte of a piece says how long the piece is and whether a render
// call follows it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "synth/mu2000/mu2000_module.hpp"
#include "synth/mu2000/tests/kit/synthetic_rom_set.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static smu2000::module_state* const module = [] {
        static smu2000::testing::synthetic_rom_set roms;
        roms.randomise_program(2026);
        static smu2000::catalog_slot catalog;
        static smu2000::module_state state(catalog, roms.known_version_values());
        mu2000_rom_set set = roms.rom_set();
        return state.create(set, nullptr) ? &state : nullptr;
    }();
    if (module == nullptr) return 0;
    std::vector<int16_t> out(96 * 2);
    for (std::size_t at = 0; at < size;) {
        const uint8_t control = data[at++];
        const std::size_t length = std::min<std::size_t>(1 + (control & 0x1F), size - at);
        module->midi_in(data + at, uint32_t(length));
        at += length;
        if (control & 0x20) module->render(out.data(), 96);
        if (control & 0x40) module->render(out.data(), 0);
    }
    for (int32_t call = 0; call < 4; ++call) module->render(out.data(), 96);
    return 0;
}
