#pragma once
// A small complete sound set on the kit's control ROM, for fuzzing, benchmarks and tests that need a program and a
// note to find everything a voice starts from: tone map 0 bank 0 program 0 is a two-partial tone, program 2 the same
// tone restricted, program 1 a layered instrument of programs 0 and 2; drum map 0 program 0 is a drum set whose
// keys 35..81 play the tone. Each partial names a wave group (partial 1: keys up to 59 and up to 127; partial 2: one
// range) whose samples loop at sample 0x8000..0xA000 of banks 0..2, and every curve its field names.

#include <cstdint>
#include <vector>

#include "synth/gs88/tests/kit/control_rom_builder.hpp"

namespace gs88::testkit {

struct SoundSet {
    static constexpr uint32_t tone = 0x50000;
    static constexpr uint32_t layered = 0x50400;
    static constexpr uint32_t drumSet = 0x51000;
    static constexpr uint32_t waveGroup = 0x60000;  // partial 2's at waveGroup + 0x40
    static constexpr uint32_t samples = 0x70000;    // three records, 0x20 apart
};

ControlRomBuilder soundSetRom();

}  // namespace gs88::testkit
