#pragma once
// The SoundFont import: the SC-55 plays a SoundFont's samples with its own instruments, partials, envelopes
// and controllers. Every partial that a GS program reaches gets a new sample group whose key zones play the
// regions that the SoundFont's matching preset would play, placed in new wave banks and levelled against the
// ROM samples they replace. Everything else of the ROM sound data stays as it was.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "synth/sc55/sound_data/sc55_control_rom_tables.hpp"
#include "synth/sc55/soundfont/sc55_sf2_reader.hpp"

struct Sc55InstrumentUse {
    uint8_t drum;  // 1 when first reached through a rhythm set
    uint8_t bank;  // 128 for a drum
    uint8_t program;
    uint8_t key;       // the drum key; 0 for melodic uses
    uint8_t play_key;  // the rhythm set's play key for it; 0 for melodic uses
    bool used;
};

// A run of consecutive keys that play the same SoundFont zone.
struct Sc55KeyRun {
    uint8_t low_key;
    uint8_t high_key;
    Sc55Sf2Zone zone;
};

struct Sc55SoundFontImport {
    std::vector<uint8_t> sound_data;  // the new SC55MD blob
    std::vector<std::vector<uint32_t>> wave_banks;
    uint32_t instruments_converted;
    uint32_t instruments_skipped;
    uint32_t instruments_failed;
    uint32_t waveforms_placed;
    bool ok;
};

// `rhythm_block` is the 128-byte program map followed by the 14 rhythm sets; `wave_roms` are the unscrambled
// images. On failure `ok` is false, `*message` names it and there is no blob and no wave bank.
void sc55_sf2_import(Sc55SoundFontImport& result, std::span<const uint8_t> rom_blob,
                     std::span<const uint16_t> melodic_presets, std::span<const uint8_t> rhythm_block,
                     const std::array<std::span<const uint8_t>, 3>& wave_roms, const Sc55Sf2Reader& reader,
                     const char** message, uint32_t wave_bank_limit);
