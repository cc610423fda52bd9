/*
 * Builds a synth by one of two paths: directly over the generated sound data, or, given a
 * SoundFont source, over the blob and wave banks its import produces. The import reports a bad
 * file by returning false with the message set, while the ROM imports and the synth's own init
 * raise. sc55_build_synth turns a raised setup error into the same null result with a message.
 */
#include "synth/sc55/module/sc55_synth_build.hpp"

#include "synth/sc55/module/sc55_error.hpp"
#include "synth/sc55/soundfont/sc55_sf2_import.hpp"
#include "synth/sc55/soundfont/sc55_sf2_reader.hpp"

namespace {

// The reader's tables go with it whichever way the attempt ends.
struct ReaderGuard {
    Sc55Sf2Reader reader{};
    ~ReaderGuard() { sc55_sf2_reader_free(reader); }
};

// The SoundFont path up to its blob and banks; false with `*error` set when the file or its import fails.
bool import_soundfont(const Sc55BuildInputs& inputs, const SoundFontSource& source, const char** error,
                      Sc55SoundFontImport& result) {
    // Stands before the open, so the reader is also freed when the open fails or a ROM import
    // below raises.
    ReaderGuard guard;
    if (const char* message = sc55_sf2_open(guard.reader, source)) {
        *error = message;
        return false;
    }
    const Sc55SynthRoms roms = sc55_synth_roms(inputs.roms);
    const std::vector<uint8_t> rhythm = sc55_import_rhythm_block(roms.table_rom, roms.control_rom);
    const std::vector<uint16_t> presets = sc55_import_melodic_presets(roms.table_rom, roms.control_rom);
    sc55_sf2_import(result, inputs.generated_sound_data, presets, rhythm, {roms.wave_a, roms.wave_b, roms.wave_c},
                    guard.reader, error, kSc55SoundFontWaveBanks);
    return result.ok;
}

std::unique_ptr<Sc55Synth> build(const Sc55BuildInputs& inputs, const SoundFontSource* source, const char** error,
                                 Sc55ImportStatus& status) {
    Sc55SoundFontImport imported{};
    Sc55ImportStatus made{};
    std::span<const uint8_t> blob = inputs.generated_sound_data;
    if (source) {
        if (!import_soundfont(inputs, *source, error, imported)) return nullptr;
        // The span now views storage inside `imported`, which therefore has to live until
        // sc55_synth_init returns.
        blob = imported.sound_data;
        made = {1, imported.instruments_converted, imported.instruments_skipped, imported.instruments_failed,
                imported.waveforms_placed};
    }
    auto synth = std::make_unique<Sc55Synth>();
    sc55_synth_init(*synth, blob, sc55_synth_roms(inputs.roms), kSc55DefaultVoiceLimit, std::move(imported.wave_banks));
    // Written only after init succeeded, so a failed attempt leaves the caller's status as it was.
    status = made;
    return synth;
}

}  // namespace

Sc55SynthRoms sc55_synth_roms(const Sc55RomSet& roms) {
    return {roms.slots[kSc55TableRom], roms.slots[kSc55ControlRom], roms.slots[kSc55WaveRomA],
            roms.slots[kSc55WaveRomB], roms.slots[kSc55WaveRomC]};
}

std::unique_ptr<Sc55Synth> sc55_build_synth(const Sc55BuildInputs& inputs, const SoundFontSource* source,
                                            const char** error, Sc55ImportStatus& status) {
    try {
        return build(inputs, source, error, status);
    } catch (const Sc55SetupError& failure) {
        *error = sc55_keep_error_message(failure);
        return nullptr;
    }
}
