// Notes on Debian's TimGM6mb waves: the SoundFont import places them over the playable kit, and a note of a
// GM program sounds at the pitch of its key.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <span>

#include "synth/sc55/soundfont/sc55_sf2_import.hpp"
#include "synth/sc55/soundfont/sc55_sf2_reader.hpp"
#include "synth/sc55/tests/kit/sc55_sf2_writer.hpp"
#include "synth/sc55/tests/kit/sc55_signal.hpp"
#include "synth/sc55/tests/kit/sc55_voice_rig.hpp"

namespace {

constexpr const char* kTimGm6mb = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// The kit with the SoundFont's waves, or null when the import fails.
std::unique_ptr<sc55test::VoiceRig> importedRig() {
    sc55test::FileSource file(kTimGm6mb);
    if (!file.open()) return nullptr;
    Sc55Sf2Reader reader{};
    if (sc55_sf2_open(reader, file.source()) != nullptr) return nullptr;
    const sc55test::ControllerRom rom = sc55test::controller_rom();
    const std::vector<uint8_t> blob = sc55test::voice_sound_blob();
    const std::vector<uint8_t> image = sc55test::voice_wave_image();
    const std::array<std::span<const uint8_t>, 3> waves = {image, {}, {}};
    Sc55SoundFontImport result;
    const char* message = nullptr;
    sc55_sf2_import(result, blob, rom.presets, rom.rhythm, waves, reader, &message, 32);
    if (!result.ok) return nullptr;
    std::unique_ptr<Sc55SoundData> data;
    if (!sc55_load_sound_data(data, result.sound_data)) return nullptr;
    return std::make_unique<sc55test::VoiceRig>(std::move(data), std::move(result.wave_banks));
}

TEST(Sc55SoundFontVoices, AGmNoteSoundsAtThePitchOfItsKey) {
    if (!std::filesystem::exists(kTimGm6mb)) GTEST_SKIP() << kTimGm6mb << " is not installed (scripts/deps.sh)";
    struct Case {
        uint8_t program;
        uint8_t key;
    };
    for (const Case& k : {Case{73, 69}, Case{73, 81}, Case{0, 57}}) {  // flute A4 and A5, piano A3
        SCOPED_TRACE(testing::Message() << int(k.program) << "/" << int(k.key));
        std::unique_ptr<sc55test::VoiceRig> rig = importedRig();
        ASSERT_NE(rig, nullptr);
        rig->midi({0xB1, 91, 0, 0xB1, 93, 0, 0xC1, k.program});
        rig->run(256);
        rig->midi({0x91, k.key, 110});
        const std::vector<double> out = rig->run(8192);
        ASSERT_FALSE(sc55_controller_stopped(rig->controller()));
        const std::span<const double> held = std::span<const double>(out).subspan(2048, 4096);
        const double hz = 440.0 * std::exp2((double(k.key) - 69.0) / 12.0);
        const double at = sc55test::tone_amplitude(held, hz, 32000);
        EXPECT_GT(at, 0.0);
        for (double semitones : {-1.0, 1.0}) {
            EXPECT_GT(at, 3 * sc55test::tone_amplitude(held, hz * std::exp2(semitones / 12.0), 32000));
        }
    }
}

}  // namespace
