// The CM-32L in the desktop program: the real host and window under Xvfb, the CM-64 chosen in the settings and
// the test kit's synthetic CM-32L set in the data folder's "cm64" folder, and a stand-in IPL program of ours
// playing notes through the MIDI board. What SDL's disk audio driver wrote holds the notes at their pitches, and
// the synth panel shows the module's line and meters in its own colours.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "frontend/host_services.hpp"
#include "frontend/tests/kit/module_desktop_run.hpp"
#include "test_kit/signal_measures.hpp"
#include "synth/cm64/tests/kit/cm64_module_roms.hpp"

namespace frontend {
namespace {

using test::read_left_channel;
using test::write_file;

constexpr double kRate = 48000;
// The stand-in program's keys (host/tests/programs/standin_la_notes.s).
constexpr int kKeys[] = {60, 66, 71};

// The largest amplitude at the key's pitch over 200 ms windows in which it stands out from the semitones beside.
double clearest_tone(const std::vector<double>& left, int key) {
    constexpr size_t kWindow = 9600;
    const double hz = 440.0 * std::exp2((key - 69) / 12.0);
    double best = 0;
    for (size_t at = 0; at + kWindow <= left.size(); at += kWindow / 4) {
        const std::vector<double> window(left.begin() + std::ptrdiff_t(at),
                                         left.begin() + std::ptrdiff_t(at + kWindow));
        const double tone = test_kit::toneAmplitude(window, hz, kRate);
        const double below = test_kit::toneAmplitude(window, hz * std::exp2(-1.0 / 12), kRate);
        const double above = test_kit::toneAmplitude(window, hz * std::exp2(1.0 / 12), kRate);
        if (tone > 3 * below && tone > 3 * above) best = std::max(best, tone);
    }
    return best;
}

// The module's lit display: its yellow-green background (A8E01E) and the darker green of its unlit dots (7EA816).
bool is_backlight(uint32_t rgb) {
    const int r = rgb >> 16 & 0xFF, g = rgb >> 8 & 0xFF, b = rgb & 0xFF;
    return r > 0x98 && r < 0xB8 && g > 0xD0 && b < 0x30;
}
bool is_dot(uint32_t rgb) {
    const int r = rgb >> 16 & 0xFF, g = rgb >> 8 & 0xFF, b = rgb & 0xFF;
    return r > 0x70 && r < 0x8C && g > 0x98 && g < 0xB8 && b < 0x28;
}

class Cm64Desktop : public test::ModuleDesktop {
protected:
    void install() {
        install_machine(TAVRO_LA_NOTES_ROM, "midi=3\n");
        for (const cm64_kit::RomFile& file : cm64_kit::cm32l_files()) {
            write_file(data_folder() + "/cm64/" + file.name, file.bytes);
        }
    }
};

TEST_F(Cm64Desktop, TheMachinesMidiIsHeardAndThePanelShowsTheModule) {
    install();
    // The synthetic set is recognised only while this lives; the child ends with _exit.
    run_and_watch(&is_backlight, &is_dot, "cm64_desktop.png",
                  [] { new cm64_kit::ScopedDigests(cm64_kit::playable_roms()); });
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
