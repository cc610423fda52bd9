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
#include "test_kit/sanitized_build.hpp"
#include "test_kit/signal_measures.hpp"

namespace frontend {
namespace {

using test::read_left_channel;
using test::write_file;

double amplitude_at(const std::vector<double>& window, double hz) {
    return test_kit::toneAmplitude(window, hz, 48000);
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
    if (test_kit::kSanitizedBuild) GTEST_SKIP() << "the module cannot keep real time in a sanitized build";
    install();
    run_and_watch(&test::is_orange_backlight, &test::is_orange_dot, "sc88pro_desktop.png", [] {});
    if (HasFatalFailure()) return;

    const std::vector<double> left = read_left_channel(audio_file());
    ASSERT_GT(left.size(), size_t(4 * 48000)) << "the disk driver wrote less than 4 s";
    // The synthetic 64-sample sine at 500 Hz on its root key 60, and keys 67 and 72 above it.
    for (double hz : {500.0, 500.0 * std::exp2(7 / 12.0), 1000.0}) {
        SCOPED_TRACE(hz);
        EXPECT_GT(test::clearest_at(left, hz, &amplitude_at), 100.0);
    }
}

}  // namespace
}  // namespace frontend
