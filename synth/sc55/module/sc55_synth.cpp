/*
 * Cuts the default tables out of the control ROM at fixed offsets and assembles a synth from them,
 * the sound data blob and the wave images. Each import verifies the ROM pair before it reads,
 * which is why the offsets get no range check of their own. sc55_synth_init first empties the
 * holder, then builds sound data, generator and controller in that order, because the controller
 * is handed pointers to the other two. A failure leaves through sc55_raise_error, at which point
 * the holder may be partly built.
 */
#include "synth/sc55/module/sc55_synth.hpp"

#include <algorithm>

#include "synth/sc55/module/sc55_error.hpp"
#include "synth/sc55/sound_data/sc55_control_rom_tables.hpp"
#include "synth/sc55/sound_data/sc55_rom_set.hpp"

namespace {

using Rom = std::span<const uint8_t>;

constexpr size_t kPresetsAt = 0x30000;
constexpr size_t kRhythmMapAt = 0x38000;
// Directly behind the map: 0x38000 + 128 = 0x38080.
constexpr size_t kRhythmSetsAt = 0x38080;
constexpr size_t kRhythmTailAt = 0x3D168;
constexpr size_t kRhythmMapSize = 128;
constexpr size_t kSystemDefaultsAt = 0x3CA00;
constexpr size_t kReverbMacrosAt = 0x10;
constexpr size_t kChorusMacrosAt = 0x40;
constexpr size_t kReverbProgramPointersAt = 0x78;
constexpr size_t kReverbPreLpfAt = 0x88;
constexpr size_t kChorusPreLpfAt = 0x98;

// ROM words are big-endian: the bytes 0x12, 0x34 give 0x1234.
uint16_t be16(Rom rom, size_t at) {
    return uint16_t(rom[at] << 8 | rom[at + 1]);
}

void require_pair(Rom table_rom, Rom control_rom, const char* message) {
    if (!sc55_verify_rom_pair(table_rom, control_rom)) sc55_raise_error(message);
}

// Copies `count` ROM bytes from `at` into `out` from `into`; returns the position after them.
size_t copy_rom(std::vector<uint8_t>& out, size_t into, Rom rom, size_t at, size_t count) {
    // `out` must already span into + count bytes; the copy overwrites and does not grow it.
    std::copy_n(rom.begin() + std::ptrdiff_t(at), count, out.begin() + std::ptrdiff_t(into));
    return into + count;
}

bool wave_size_ok(Rom image) {
    return image.size() == kSc55WaveRomSize;
}

// Accepts 24, 28 and so on up to 128; 26 fails as no multiple of four, 20 as too low.
bool voice_limit_ok(uint32_t limit) {
    return limit >= 24 && limit <= 128 && limit % 4 == 0;
}

}  // namespace

void sc55_import_effects(Sc55EffectTables& destination, Rom table_rom, Rom control_rom) {
    require_pair(table_rom, control_rom, "Effects import requires verified SC-55 v1.21 ROMs");
    destination = Sc55EffectTables{};
    for (size_t j = 0; j < 8; ++j) {
        destination.reverb_pre_lpf[j] = be16(control_rom, kReverbPreLpfAt + 2 * j);
        destination.chorus_pre_lpf[j] = be16(control_rom, kChorusPreLpfAt + 2 * j);
        // The program table is indirect: each entry is a 16-bit control ROM offset at which 26
        // consecutive words start.
        const size_t program = be16(control_rom, kReverbProgramPointersAt + 2 * j);
        for (size_t w = 0; w < 26; ++w) destination.reverb_programs[j][w] = be16(control_rom, program + 2 * w);
        // Macro records are packed: the last 6-byte reverb record ends at 0x3F, just before the
        // chorus records at 0x40, and the last 7-byte one of those ends at 0x77, just before the
        // program pointers.
        std::copy_n(control_rom.begin() + std::ptrdiff_t(kReverbMacrosAt + 6 * j), 6,
                    destination.reverb_macros[j].begin());
        std::copy_n(control_rom.begin() + std::ptrdiff_t(kChorusMacrosAt + 7 * j), 7,
                    destination.chorus_macros[j].begin());
    }
}

std::vector<uint16_t> sc55_import_melodic_presets(Rom table_rom, Rom control_rom) {
    require_pair(table_rom, control_rom, "Melodic preset import requires verified SC-55 v1.21 ROMs");
    std::vector<uint16_t> presets(kSc55MelodicPresets);
    for (size_t i = 0; i < presets.size(); ++i) presets[i] = be16(control_rom, kPresetsAt + 2 * i);
    return presets;
}

std::vector<uint8_t> sc55_import_rhythm_block(Rom table_rom, Rom control_rom) {
    require_pair(table_rom, control_rom, "Rhythm import requires verified SC-55 v1.21 ROMs");
    std::vector<uint8_t> block(kSc55RhythmBlockSize);
    // The three pieces are joined without gaps: the map at 0, the sets from 128, the tail after
    // the last set. kSc55RhythmBlockSize has to cover both 128-byte pieces and all sets.
    size_t at = copy_rom(block, 0, control_rom, kRhythmMapAt, kRhythmMapSize);
    at = copy_rom(block, at, control_rom, kRhythmSetsAt, kSc55RhythmSets * kSc55RhythmSetSize);
    copy_rom(block, at, control_rom, kRhythmTailAt, kRhythmMapSize);
    return block;
}

std::vector<uint8_t> sc55_import_system_defaults(Rom table_rom, Rom control_rom) {
    require_pair(table_rom, control_rom, "System defaults import requires verified SC-55 v1.21 ROMs");
    std::vector<uint8_t> defaults(kSc55SystemRecordSize);
    copy_rom(defaults, 0, control_rom, kSystemDefaultsAt, kSc55SystemRecordSize);
    return defaults;
}

Sc55Synth& sc55_synth_init(Sc55Synth& synth, Rom blob, const Sc55SynthRoms& roms, uint32_t voice_limit,
                           std::vector<std::vector<uint32_t>> extra_banks) {
    // A holder may be initialized again: the old controller goes before the generator and sound
    // data it points to.
    synth.controller.reset();
    synth.generator.reset();
    synth.sound_data.reset();
    synth.selected_part = 0;
    synth.all_parts_view = 0;
    synth.failed = false;
    // The blob is loaded only when the ROM pair verifies, since || stops at the first failure.
    if (!sc55_verify_rom_pair(roms.table_rom, roms.control_rom) || !sc55_load_sound_data(synth.sound_data, blob)) {
        sc55_raise_error("Native synth requires v1.21 sound data");
    }
    if (!wave_size_ok(roms.wave_a) || !wave_size_ok(roms.wave_b) || !wave_size_ok(roms.wave_c)) {
        sc55_raise_error("Invalid v1.21 waveform data");
    }
    if (!voice_limit_ok(voice_limit)) sc55_raise_error("Invalid native voice limit");
    synth.generator = std::make_unique<Sc55Generator>();
    sc55_generator_init(*synth.generator, roms.wave_a, roms.wave_b, roms.wave_c, voice_limit);
    for (std::vector<uint32_t>& bank : extra_banks) sc55_generator_add_wave_bank(*synth.generator, std::move(bank));
    Sc55EffectTables effects;
    sc55_import_effects(effects, roms.table_rom, roms.control_rom);
    const std::vector<uint16_t> presets = sc55_import_melodic_presets(roms.table_rom, roms.control_rom);
    const std::vector<uint8_t> rhythm = sc55_import_rhythm_block(roms.table_rom, roms.control_rom);
    const std::vector<uint8_t> defaults = sc55_import_system_defaults(roms.table_rom, roms.control_rom);
    synth.controller = std::make_unique<Sc55Controller>();
    // The effect tables are a local passed by address, so the controller must take what it needs
    // from them during its init.
    const Sc55ControllerRom pieces = {defaults, rhythm, presets, &effects};
    // The controller gets the address of the holder's unique_ptr, not of the data behind it, hence
    // the double dereference where it reads the tables.
    sc55_controller_init(*synth.controller, &synth.sound_data, synth.generator.get(), pieces);
    if (sc55_controller_stopped(*synth.controller)) sc55_raise_error("Native synth initialization failed");
    return synth;
}
