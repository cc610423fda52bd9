#pragma once
// One complete synth from the module's ROM set: over the generated sound data (the ROM path) or over a
// SoundFont that the import turns into the same form, with its waves in extra banks (the SoundFont path).

#include <memory>
#include <span>

#include "synth/sc55/module/sc55_synth.hpp"
#include "synth/sc55/sound_data/sc55_rom_set.hpp"
#include "synth/sc55/soundfont/sc55_soundfont_source.hpp"

inline constexpr uint32_t kSc55SoundFontWaveBanks = 32;

// What construction reads: the kept ROM set (wave slots unscrambled) and the generated sound data.
struct Sc55BuildInputs {
    const Sc55RomSet& roms;
    std::span<const uint8_t> generated_sound_data;
};

// The new synth, or null with `*error` naming the failure (a failed attempt leaves nothing behind). On success
// `status` tells what the synth plays from.
std::unique_ptr<Sc55Synth> sc55_build_synth(const Sc55BuildInputs& inputs, const SoundFontSource* source,
                                            const char** error, Sc55ImportStatus& status);

// The ROM spans of a set in the order construction hands them on.
Sc55SynthRoms sc55_synth_roms(const Sc55RomSet& roms);
