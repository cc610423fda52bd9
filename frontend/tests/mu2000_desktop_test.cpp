// The MU2000 in the desktop program: the real host and window under Xvfb, the MU2000 chosen in the settings and
// the MU2000 test kit's playable synthetic set in the data folder's "mu2000" folder, and a stand-in IPL program of
// ours sending XG System On and three notes through the MIDI board. What SDL's disk audio driver wrote holds the
// notes at the synthetic voice's pitches, and the synth panel shows the module's LCD lit, its meters moving.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "frontend/host_services.hpp"
#include "frontend/tests/kit/module_desktop_run.hpp"
#include "host/tests/kit/mu2000_host_setup.hpp"
#include "test_kit/sanitized_build.hpp"
#include "test_kit/signal_measures.hpp"

namespace frontend {
namespace {

using smu2000::testing::module_roms;
using test::read_left_channel;
using test::Screenshot;
using test::write_file;

double amplitude_at(const std::vector<double>& window, double hz) {
    return test_kit::toneAmplitude(window, hz, 48000);
}

// The MU2000's yellow-green backlight and the dark dots lit on it.
bool is_green_backlight(uint32_t rgb) {
    const int r = rgb >> 16 & 0xFF, g = rgb >> 8 & 0xFF, b = rgb & 0xFF;
    return r > 0x98 && r < 0xB8 && g > 0xE0 && b < 0x20;
}
bool is_dark_dot(uint32_t rgb) {
    const int r = rgb >> 16 & 0xFF, g = rgb >> 8 & 0xFF, b = rgb & 0xFF;
    return g > 0x10 && g < 0x80 && r < g && b < 0x20;
}

// A lit dot's black core or its dark edge.
bool is_lit(uint32_t rgb) {
    return rgb == 0 || is_dark_dot(rgb);
}

// The lit dots of the top screen's level meters, in LCD dots of 4 x 5 display pixels: the tall bars of the A/D
// pair and parts 1-16 in the first nine character columns of both text rows (cells 26 pixels apart from x 15,
// rows from y 67 and 115, eight dot rows 5.5 pixels apart), x 14-250 and y 66-160 of the module's 480 x 270
// display, clear of the indicator strip at y 161; the window shows its rows 59-210 scaled into the backlight.
double meter_dots(const Screenshot& shot, const test::Panel& panel) {
    const double x_scale = (panel.right - panel.left + 1) / 480.0;
    const double y_scale = (panel.bottom - panel.top + 1) / 152.0;
    const int x0 = panel.left + int(14 * x_scale), x1 = panel.left + int(250 * x_scale);
    const int y0 = panel.top + int((66 - 59) * y_scale), y1 = panel.top + int((160 - 59) * y_scale);
    int pixels = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) pixels += is_lit(shot.pixel(x, y)) ? 1 : 0;
    }
    return pixels / (20 * x_scale * y_scale);
}

// The meters seen rising with a note and falling back after it: a shot with at least one bar step (two dots)
// more lit than the fewest before it, then a later one back within half a dot of those fewest.
class MeterWatch {
public:
    bool see(double dots) {
        counts_.push_back(dots);
        if (!risen_) {
            quiet_ = std::min(quiet_, dots);
            risen_ = dots >= quiet_ + 2;
        } else {
            fallen_ = fallen_ || dots <= quiet_ + 0.5;
        }
        return risen_ && fallen_;
    }
    bool risen() const { return risen_; }
    bool fallen() const { return fallen_; }
    std::string counts() const {
        std::string text;
        for (double count : counts_) text += std::to_string(int(count)) + " ";
        return text;
    }

private:
    std::vector<double> counts_;
    double quiet_ = 1e9;
    bool risen_ = false;
    bool fallen_ = false;
};

class Mu2000Desktop : public test::ModuleDesktop {
protected:
    void install() {
        install_machine(TAVRO_MU2000_NOTES_ROM, "midi=4\n");
        const module_roms& roms = smu2000::testing::playable_module_roms();
        const std::string folder = data_folder() + "/mu2000/";
        write_file(folder + mac::test::kMu2000ProgramName, roms.program);
        write_file(folder + mac::test::kMu2000FontName, roms.font);
        for (size_t w = 0; w < 4; ++w) write_file(folder + mac::test::kMu2000WaveNames[w], roms.waves[w]);
    }
};

TEST_F(Mu2000Desktop, TheMachinesMidiIsHeardAndThePanelShowsTheModule) {
    if (test_kit::kSanitizedBuild) GTEST_SKIP() << "the module cannot keep real time in a sanitized build";
    install();
    MeterWatch meters;
    run_and_watch(
        &is_green_backlight, &is_dark_dot, "mu2000_desktop.png", [] { mac::test::Mu2000HostSetup::know_the_version(); },
        [&meters](const Screenshot& shot, const test::Panel& panel) { return meters.see(meter_dots(shot, panel)); });
    if (HasFatalFailure()) return;
    EXPECT_TRUE(meters.risen()) << "the meters never rose with a note: " << meters.counts();
    EXPECT_TRUE(meters.fallen()) << "the meters never fell back after the notes: " << meters.counts();

    const std::vector<double> left = read_left_channel(audio_file());
    ASSERT_GT(left.size(), size_t(4 * 48000)) << "the disk driver wrote less than 4 s";
    for (double semitones : {0.0, 7.0, 12.0}) {
        SCOPED_TRACE(semitones);
        EXPECT_GT(test::clearest_at(left, module_roms::root_hz * std::exp2(semitones / 12.0), &amplitude_at), 100.0);
    }
}

}  // namespace
}  // namespace frontend
