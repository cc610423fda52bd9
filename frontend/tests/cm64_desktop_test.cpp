// The CM-32L and the full CM-64 in the desktop program: the real host and window under Xvfb, the CM-64 chosen in
// the settings and the test kit's synthetic CM-32L or CM-64 set (with a PCM card the settings choose) in the data
// folder's "cm64" folder, and a stand-in IPL program of ours playing notes through the MIDI board. What SDL's disk
// audio driver wrote holds the notes at their pitches, and the synth panel shows the module's line and meters in
// its own colours.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "frontend/host_services.hpp"
#include "frontend/tests/kit/module_desktop_run.hpp"
#include "synth/cm64/cm32p/tests/kit/cm32p_rom_builder.hpp"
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

double amplitude_at(const std::vector<double>& window, double hz) {
    return test_kit::toneAmplitude(window, hz, 48000);
}

class Cm64Desktop : public test::ModuleDesktop {
protected:
    void install(const std::vector<cm64_kit::RomFile>& files, const std::string& settings = "midi=3\n") {
        install_machine(TAVRO_CM64_NOTES_ROM, settings);
        for (const cm64_kit::RomFile& file : files) write_file(data_folder() + "/cm64/" + file.name, file.bytes);
    }
};

TEST_F(Cm64Desktop, TheMachinesMidiIsHeardAndThePanelShowsTheModule) {
    install(cm64_kit::cm32l_files());
    // The synthetic set is recognised only while this lives; the child ends with _exit.
    run_and_watch(&is_backlight, &is_dot, "cm64_desktop.png",
                  [] { new cm64_kit::ScopedDigests(cm64_kit::playable_roms()); });
    if (HasFatalFailure()) return;

    expect_program_keys_heard(read_left_channel(audio_file()), [](const std::vector<double>& window, double hz) {
        return test_kit::toneAmplitude(window, hz, 48000);
    });
}

// The settings choose the card the folder holds: the module is built with it, and the program's notes for the
// CM-32P part sound beside the LA notes, the card's tone among them.
TEST_F(Cm64Desktop, TheFullCm64PlaysBothPartsWithTheCardTheSettingsChose) {
    std::vector<cm64_kit::RomFile> files = cm64_kit::cm64_files();
    files.push_back({"card.bin", cm64_kit::pcm_card()});
    install(files, "midi=3\ncm64CardName=card.bin\n");
    run_and_watch(&is_backlight, &is_dot, "cm64_full_desktop.png", [] {
        new cm64_kit::ScopedDigests(cm64_kit::playable_roms());
        new cm32p_kit::ScopedCardDigests({cm64_kit::pcm_card()});
    });
    if (HasFatalFailure()) return;

    const std::vector<double> left = read_left_channel(audio_file());
    expect_program_keys_heard(left, &amplitude_at);
    // Internal tone 1 (period 48) at its root and the card's tone 0 (period 40) two semitones up.
    for (double hz : {32000.0 / 48, 32000.0 / 40 * std::exp2(2 / 12.0)}) {
        SCOPED_TRACE(hz);
        EXPECT_GT(test::clearest_at(left, hz, &amplitude_at), 100.0);
    }
}

}  // namespace
}  // namespace frontend
