#pragma once
// The CM-64 module top level: the one module the host runs (a CM-64 with its LA and CM-32P parts, a CM-32L, or
// an MT-32), built from the ROM images of the user's cm64 folder, rebuilt for another PCM card, queried for its
// model from any thread and destroyed when a rescan of the folder would give another model.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "synth/common/sample_rate/src_state.hpp"
#include "synth/cm64/cm32p/cm32p_part.hpp"
#include "synth/cm64/cm64_midi_queue.hpp"
#include "synth/cm64/cm64_model.hpp"
#include "synth/cm64/cm64_output_stage.hpp"
#include "synth/cm64/cm64_rom_set.hpp"
#include "synth/cm64/la/la_part.hpp"

inline constexpr uint32_t kCm64BlockSamples = 32;
inline constexpr double kCm64EngineRate = 32000.0;
inline constexpr double kCm64OutputRate = 48000.0;

struct Cm64Module {
    std::unique_ptr<LaPart> la;
    std::unique_ptr<Cm32pPart> cm32p;  // a CM-64's PCM part; null for the other models
    Cm64Model model = Cm64Model::None;
    Cm64OutputStage output = cm64_output_stage_initial();
    SrcState converter;  // 32000 to 48000 Hz
    double output_rate = 0.0;
    uint64_t frames_out = 0;    // output frames since the last reset
    uint64_t frames_base = 0;   // frames_out at the last timing reset
    uint64_t engine_clock = 0;  // 32 kHz samples run, 32 per block
    uint64_t clock_base = 0;    // engine_clock at the last timing reset
    uint32_t silent_count = 0;  // trailing output samples below the silence level
    uint32_t silent_limit = 0;  // silent_count from which the converter is fed zeros
    uint32_t dropped_bytes = 0;
    uint8_t silent = 0;  // 1 while the converter is fed zeros
    uint8_t pair_enable = 1;
    float la_left[kCm64BlockSamples] = {};
    float la_right[kCm64BlockSamples] = {};
    float cm32p_left[kCm64BlockSamples] = {};
    float cm32p_right[kCm64BlockSamples] = {};
    float out_left[kCm64BlockSamples] = {};
    float out_right[kCm64BlockSamples] = {};
    std::vector<uint8_t> store;
    std::vector<uint8_t> spare_store;
    uint64_t store_fill = 0;
    std::vector<Cm64QueuedMessage> queue;
    std::vector<Cm64Event> events;
};

// Takes the set over (it is always destroyed). True at once, nothing changed, when a module exists; otherwise
// chooses the model, writes the status note and builds. On false `*message` names the failure; it stays valid
// until the next create.
bool cm64_create(Cm64RomSet* set, std::span<const uint8_t> card, const char** message);

// Rebuilds a CM-64 from the kept ROM images with another card, every MIDI, timing and sound state from zero.
// False, nothing changed, for other models, without a module or when the build fails.
bool cm64_load_card(std::span<const uint8_t> card);

void cm64_destroy();

// True when a module exists and the ROMs the last folder scan found now give another model.
bool cm64_rom_set_changed();

// The built model, else the one the ROMs would give, else the CM-64: "CM-64", "CM-32L" or "MT-32". Any thread.
const char* cm64_model_name();
// With a module, whether it is a CM-64; without one, whether the ROMs would give a CM-64 or nothing. Any thread.
bool cm64_model_is_cm64();

// The note of the last create that ran without a module. Only under the host's module mutex, which every
// create holds while it writes it.
std::string cm64_status_text();
bool cm64_module_exists();  // any thread

// Ends the running set-up with the message; never returns.
[[noreturn]] void cm64_raise_error(const char* message);

// The module, null when none exists; for the module thread and, under the module mutex, the panel.
Cm64Module* cm64_active_module();
