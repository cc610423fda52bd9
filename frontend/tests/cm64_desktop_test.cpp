// The CM-32L in the desktop program: the real host and window under Xvfb, the CM-64 chosen in the settings and
// the test kit's synthetic CM-32L set in the data folder's "cm64" folder, and a stand-in IPL program of ours
// playing notes through the MIDI board. What SDL's disk audio driver wrote holds the notes at their pitches, and
// the synth panel shows the module's line and meters in its own colours.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/host_services.hpp"
#include "frontend/tests/kit/module_desktop_run.hpp"
#include "synth/cm64/tests/kit/cm64_module_roms.hpp"
#include "test_kit/signal_measures.hpp"

namespace frontend {
namespace {

using test::expect_program_keys_heard;
using test::read_left_channel;
using test::write_file;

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

    expect_program_keys_heard(read_left_channel(audio_file()), [](const std::vector<double>& window, double hz) {
        return test_kit::toneAmplitude(window, hz, 48000);
    });
}

}  // namespace
}  // namespace frontend
