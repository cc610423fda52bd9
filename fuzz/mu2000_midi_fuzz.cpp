// Fuzz target of the MU2000's MIDI input: any byte stream in any split reaches mu2000_midi_in, with render calls
// between the pieces, on a synthetic ROM set whose program ROM is random apart from its recognition marks. Each
// input's first byte of a piece says how long the piece is and whether a render call follows it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "synth/mu2000/mu2000_module.hpp"
#include "synth/mu2000/tests/kit/synthetic_rom_set.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const bool created = [] {
        smu2000::testing::synthetic_rom_set roms;
        roms.randomise_program(2026);
        mu2000_rom_set set = roms.rom_set();
        return mu2000_create(set, nullptr);
    }();
    if (!created) return 0;
    std::vector<int16_t> out(96 * 2);
    for (std::size_t at = 0; at < size;) {
        const uint8_t control = data[at++];
        const std::size_t length = std::min<std::size_t>(1 + (control & 0x1F), size - at);
        mu2000_midi_in(data + at, uint32_t(length));
        at += length;
        if (control & 0x20) mu2000_render(out.data(), 96);
        if (control & 0x40) mu2000_render(out.data(), 0);
    }
    for (int32_t call = 0; call < 4; ++call) mu2000_render(out.data(), 96);
    return 0;
}
