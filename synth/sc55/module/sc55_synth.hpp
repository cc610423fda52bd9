#pragma once
// One SC-55 synth: its sound data, its generator with the wave banks, and its controller primed with the
// device's default tables from the control ROM. The controller refers back into the holder, so a holder never
// moves while it lives; its members go in reverse order: the controller, the generator, the sound data.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "synth/sc55/controller/sc55_controller.hpp"
#include "synth/sc55/controller/sc55_effects_control.hpp"
#include "synth/sc55/generator/sc55_generator.hpp"
#include "synth/sc55/sound_data/sc55_sound_data.hpp"

struct Sc55Synth {
    uint8_t selected_part;   // the part the panel shows, 0-based
    uint8_t all_parts_view;  // 1 = the panel's all-parts view
    std::unique_ptr<Sc55SoundData> sound_data;
    std::unique_ptr<Sc55Generator> generator;
    std::unique_ptr<Sc55Controller> controller;
    bool failed;  // sticky: the controller stopped or rendered short

    Sc55Synth() = default;
    Sc55Synth(const Sc55Synth&) = delete;
    Sc55Synth& operator=(const Sc55Synth&) = delete;
};

// What the last successful construction played from; counters are the SoundFont import's (0 on the ROM path).
struct Sc55ImportStatus {
    uint8_t soundfont_used;
    uint32_t instruments_converted;
    uint32_t instruments_skipped;
    uint32_t instruments_failed;
    uint32_t waveforms_placed;
};
static_assert(sizeof(Sc55ImportStatus) == 20);

inline constexpr uint32_t kSc55DefaultVoiceLimit = 24;

// The wave ROM images and the ROM pair a synth is built from.
struct Sc55SynthRoms {
    std::span<const uint8_t> table_rom;
    std::span<const uint8_t> control_rom;
    std::span<const uint8_t> wave_a;
    std::span<const uint8_t> wave_b;
    std::span<const uint8_t> wave_c;
};

// Builds every part of `synth` from the blob and the unscrambled ROMs; raises on failure.
Sc55Synth& sc55_synth_init(Sc55Synth& synth, std::span<const uint8_t> blob, const Sc55SynthRoms& roms,
                           uint32_t voice_limit, std::vector<std::vector<uint32_t>> extra_banks);

// The effect tables of the control ROM's first 64 KiB; raises when the pair does not verify.
void sc55_import_effects(Sc55EffectTables& destination, std::span<const uint8_t> table_rom,
                         std::span<const uint8_t> control_rom);

// The default tables of the control ROM, each raising with its own message when the pair does not verify.
std::vector<uint16_t> sc55_import_melodic_presets(std::span<const uint8_t> table_rom,
                                                  std::span<const uint8_t> control_rom);
std::vector<uint8_t> sc55_import_rhythm_block(std::span<const uint8_t> table_rom, std::span<const uint8_t> control_rom);
std::vector<uint8_t> sc55_import_system_defaults(std::span<const uint8_t> table_rom,
                                                 std::span<const uint8_t> control_rom);
