// The SC-55 in the desktop program: the real host and window under Xvfb, the SC-55 chosen in the settings and its
// ROMs (the synthetic set, with Debian's TimGM6mb for its waves) in the data folder, and a stand-in IPL program
// of ours playing notes through the MIDI board. What SDL's disk audio driver wrote holds the notes at their
// pitches, and the synth panel shows the module's display.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "frontend/host_services.hpp"
#include "frontend/tests/kit/module_desktop_run.hpp"
#include "host/tests/kit/sc55_host_setup.hpp"
#include "synth/sc55/tests/kit/sc55_signal.hpp"

namespace frontend {
namespace {

using test::expect_program_keys_heard;
using test::read_left_channel;
using test::write_file;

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
    run_and_watch(&test::is_orange_backlight, &test::is_orange_dot, "sc55_desktop.png",
                  [] { new sc55test::ModuleRomsAccepted(mac::test::sc55_module_roms()); });
    if (HasFatalFailure()) return;

    expect_program_keys_heard(read_left_channel(audio_file()), [](const std::vector<double>& window, double hz) {
        return sc55test::tone_amplitude(window, hz, 48000);
    });
}

}  // namespace
}  // namespace frontend
