#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "synth/mu2000/native_fx/dump_only_values.hpp"

namespace smu2000::testing {

// The six ROM files of a module that plays, as a user's folder holds them: every program of every bank sounds
// the neutral voice over wave 0's one zone (root key 60), a looped 64-sample sine, so key 60 sounds at
// 44100 / 64 Hz and each key an equal-tempered semitone from it. The version values make the program ROM the
// known version; the module built without them has no melodic voices. The default drum kit (36) plays direct-wave
// drums over the same sine on three keys, each its number of semitones from the root. The XG reverb type 02 00
// (room 1) is a plain reverb with a tail of its own.
struct module_roms {
    static constexpr double root_hz = 44100.0 / 64;
    static constexpr uint8_t tail_reverb_msb = 2;
    static constexpr uint8_t drum_kit = 36;
    struct drum_key {
        uint8_t key;
        int32_t semitones;
    };
    static constexpr std::array<drum_key, 3> drum_keys = {{{36, 0}, {38, 12}, {40, -5}}};

    std::vector<uint8_t> program;
    std::vector<uint8_t> font;
    std::array<std::vector<uint8_t>, 4> waves;  // ic49, ic50, ic53, ic54
    native_fx::dump_only_values known_version;
};

const module_roms& playable_module_roms();

}  // namespace smu2000::testing
