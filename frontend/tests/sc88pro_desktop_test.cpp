// The SC-88Pro in the desktop program: the real host and window under Xvfb, the SC-88Pro chosen in the settings
// and the SC-88Pro test kit's synthetic dumps in the data folder's "sc88pro" folder, and a stand-in IPL program of
// ours sending a GS reset and three notes through the MIDI board. What SDL's disk audio driver wrote holds the
// notes at the synthetic wave's pitches, and the synth panel shows the module's display lit.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "frontend/host_services.hpp"
#include "frontend/tests/kit/module_desktop_run.hpp"
#include "host/tests/kit/sc88pro_host_setup.hpp"
#include "test_kit/signal_measures.hpp"

namespace frontend {
namespace {

using test::read_left_channel;
using test::write_file;

// The lit LCD of the synth panel: its orange backlight and the darker orange of its dots.
bool is_backlight(uint32_t rgb) {
    const int r = rgb >> 16 & 0xFF, g = rgb >> 8 & 0xFF, b = rgb & 0xFF;
    return r > 0xE8 && g > 0x58 && g < 0x80 && b < 0x30;
}
bool is_dot(uint32_t rgb) {
    const int r = rgb >> 16 & 0xFF, g = rgb >> 8 & 0xFF, b = rgb & 0xFF;
    return r > 0xB0 && r < 0xD8 && g > 0x40 && g < 0x60 && b < 0x20;
}

double amplitude_at(const std::vector<double>& window, double hz) {
    return test_kit::toneAmplitude(window, hz, 48000);
}

// The largest amplitude at a pitch over 200 ms windows in which it stands out from the semitones beside it.
double clearest_at(const std::vector<double>& left, double hz) {
    constexpr size_t kWindow = 9600;
    double best = 0;
    for (size_t at = 0; at + kWindow <= left.size(); at += kWindow / 4) {
        const std::vector<double> window(left.begin() + std::ptrdiff_t(at), left.begin() + std::ptrdiff_t(at + kWindow));
        const double tone = amplitude_at(window, hz);
        if (tone > 3 * amplitude_at(window, hz * std::exp2(-1.0 / 12)) &&
            tone > 3 * amplitude_at(window, hz * std::exp2(1.0 / 12))) {
            best = std::max(best, tone);
        }
    }
    return best;
}

class Sc88ProDesktop : public test::ModuleDesktop {
protected:
    void install() {
        install_machine(TAVRO_SC88PRO_NOTES_ROM, "midi=2\n");
        const gs88::testkit::ModuleDumps& dumps = gs88::testkit::moduleDumps();
        const std::string folder = data_folder() + "/sc88pro/";
        write_file(folder + mac::test::kSc88ProControlName, dumps.controlRom);
        write_file(folder + mac::test::kSc88ProWaveNames[0], dumps.waveRomA);
        write_file(folder + mac::test::kSc88ProWaveNames[1], dumps.waveRomB);
        write_file(folder + mac::test::kSc88ProWaveNames[2], dumps.waveRomC);
    }
};

TEST_F(Sc88ProDesktop, TheMachinesMidiIsHeardAndThePanelShowsTheModule) {
    install();
    run_and_watch(&is_backlight, &is_dot, "sc88pro_desktop.png", [] {});
    if (HasFatalFailure()) return;

    const std::vector<double> left = read_left_channel(audio_file());
    ASSERT_GT(left.size(), size_t(4 * 48000)) << "the disk driver wrote less than 4 s";
    // The synthetic 64-sample sine at 500 Hz on its root key 60, and keys 67 and 72 above it.
    for (double hz : {500.0, 500.0 * std::exp2(7 / 12.0), 1000.0}) {
        SCOPED_TRACE(hz);
        EXPECT_GT(clearest_at(left, hz), 100.0);
    }
}

}  // namespace
}  // namespace frontend
