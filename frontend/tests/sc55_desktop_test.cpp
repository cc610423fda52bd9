// The SC-55 in the desktop program: the real host and window under Xvfb, the SC-55 chosen in the settings and its
// ROMs (the synthetic set, with Debian's TimGM6mb for its waves) in the data folder, and a stand-in IPL program
// of ours playing notes through the MIDI board. What SDL's disk audio driver wrote holds the notes at their
// pitches, and the synth panel shows the module's display.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "frontend/host_services.hpp"
#include "frontend/tests/kit/module_desktop_run.hpp"
#include "host/tests/kit/sc55_host_setup.hpp"
#include "synth/sc55/tests/kit/sc55_signal.hpp"

namespace frontend {
namespace {

using test::read_left_channel;
using test::write_file;

constexpr double kRate = 48000;
// The stand-in program's keys (host/tests/programs/standin_midi_notes.s).
constexpr int kKeys[] = {60, 66, 71};

// The largest amplitude at the key's pitch over 200 ms windows in which it stands out from the semitones beside.
double clearest_tone(std::span<const double> left, int key) {
    constexpr size_t kWindow = 9600;
    const double hz = 440.0 * std::exp2((key - 69) / 12.0);
    double best = 0;
    for (size_t at = 0; at + kWindow <= left.size(); at += kWindow / 4) {
        const std::span<const double> window = left.subspan(at, kWindow);
        const double tone = sc55test::tone_amplitude(window, hz, kRate);
        const double below = sc55test::tone_amplitude(window, hz * std::exp2(-1.0 / 12), kRate);
        const double above = sc55test::tone_amplitude(window, hz * std::exp2(1.0 / 12), kRate);
        if (tone > 3 * below && tone > 3 * above) best = std::max(best, tone);
    }
    return best;
}

// The lit LCD of the synth panel: its orange backlight and the darker orange of its dots.
bool is_backlight(uint32_t rgb) {
    const int r = rgb >> 16 & 0xFF, g = rgb >> 8 & 0xFF, b = rgb & 0xFF;
    return r > 0xE8 && g > 0x58 && g < 0x80 && b < 0x30;
}
bool is_dot(uint32_t rgb) {
    const int r = rgb >> 16 & 0xFF, g = rgb >> 8 & 0xFF, b = rgb & 0xFF;
    return r > 0xB0 && r < 0xD8 && g > 0x40 && g < 0x60 && b < 0x20;
}

class Sc55Desktop : public test::ModuleDesktop {
protected:
    void install() {
        install_machine(TAVRO_MIDI_NOTES_ROM, "midi=1\nsc55WavesName=TimGM6mb.sf2\n");
        const std::string data = data_folder();
        const auto& images = mac::test::sc55_module_roms().images;
        for (size_t slot = 0; slot < images.size(); ++slot) {
            write_file(data + "/sc55/rom" + std::to_string(slot) + ".bin", images[slot]);
        }
        std::filesystem::create_directories(data + "/fluidsynth");
        std::filesystem::copy_file(mac::test::kTimGm6mb, data + "/fluidsynth/TimGM6mb.sf2");
    }
};

TEST_F(Sc55Desktop, TheMachinesMidiIsHeardAndThePanelShowsTheModule) {
    if (!std::filesystem::exists(mac::test::kTimGm6mb)) {
        GTEST_SKIP() << mac::test::kTimGm6mb << " is not installed (scripts/deps.sh)";
    }
    install();
    // The synthetic set is recognised only while this lives; the child ends with _exit.
    run_and_watch(&is_backlight, &is_dot, "sc55_desktop.png",
                  [] { new sc55test::ModuleRomsAccepted(mac::test::sc55_module_roms()); });
    if (HasFatalFailure()) return;

    const std::vector<double> left = read_left_channel(audio_file());
    ASSERT_GT(left.size(), size_t(4 * kRate)) << "the disk driver wrote less than 4 s";
    for (int key : kKeys) {
        SCOPED_TRACE(key);
        EXPECT_GT(clearest_tone(left, key), 100.0);
    }
}

}  // namespace
}  // namespace frontend
