// The SC-55 in the desktop program: the real host and window under Xvfb, the SC-55 chosen in the settings and its
// ROMs (the synthetic set, with Debian's TimGM6mb for its waves) in the data folder, and a stand-in IPL program
// of ours playing notes through the MIDI board. What SDL's disk audio driver wrote holds the notes at their
// pitches, and the synth panel shows the module's display.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "frontend/host_services.hpp"
#include "frontend/overlay.hpp"
#include "frontend/tests/kit/app_run.hpp"
#include "frontend/tests/kit/xvfb_display.hpp"
#include "host/tests/kit/sc55_host_setup.hpp"
#include "machine/tests/kit/png_image.hpp"
#include "machine/tests/kit/standin_roms.hpp"
#include "synth/sc55/tests/kit/sc55_signal.hpp"

namespace frontend {
namespace {

using test::Screenshot;
using test::XvfbDisplay;

constexpr double kRate = 48000;
// The stand-in program's keys (host/tests/programs/standin_midi_notes.s).
constexpr int kKeys[] = {60, 66, 71};

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The left channel of a raw file of 32-bit stereo frames, as 16-bit sample values.
std::vector<double> read_left_channel(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<double> left;
    int32_t frame[2];
    while (in.read(reinterpret_cast<char*>(frame), sizeof frame)) left.push_back(frame[0] / 65536.0);
    return left;
}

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

struct Panel {
    int left = 0, top = 0, right = -1, bottom = -1;  // bounds of the backlight
    int backlight = 0;
    int dots = 0;
    std::vector<uint8_t> pixels;  // the region's RGB, to tell two pictures apart
};

Panel find_panel(const Screenshot& shot) {
    Panel panel;
    panel.left = shot.width;
    panel.top = shot.height;
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            if (!is_backlight(shot.pixel(x, y))) continue;
            ++panel.backlight;
            panel.left = std::min(panel.left, x), panel.right = std::max(panel.right, x);
            panel.top = std::min(panel.top, y), panel.bottom = std::max(panel.bottom, y);
        }
    }
    for (int y = panel.top; y <= panel.bottom; ++y) {
        for (int x = panel.left; x <= panel.right; ++x) {
            const uint32_t rgb = shot.pixel(x, y);
            panel.dots += is_dot(rgb) ? 1 : 0;
            panel.pixels.insert(panel.pixels.end(), {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)});
        }
    }
    return panel;
}

class Sc55Desktop : public test::AppRun {
protected:
    std::string data_folder() const { return folder_.file("data") + "/Tavro"; }
    std::string audio_file() const { return folder_.file("audio.raw"); }

    void install() {
        const std::string data = data_folder();
        write_file(data + "/iplrom.dat", x68k::test::readWholeFile(TAVRO_MIDI_NOTES_ROM));
        write_file(data + "/cgrom.dat", x68k::test::characterRomImage());
        const auto& images = mac::test::sc55_module_roms().images;
        for (size_t slot = 0; slot < images.size(); ++slot) {
            write_file(data + "/sc55/rom" + std::to_string(slot) + ".bin", images[slot]);
        }
        std::filesystem::create_directories(data + "/fluidsynth");
        std::filesystem::copy_file(mac::test::kTimGm6mb, data + "/fluidsynth/TimGM6mb.sf2");
        test::write_text(data + "/settings.ini", "midi=1\nsc55WavesName=TimGM6mb.sf2\n");
    }
};

TEST_F(Sc55Desktop, TheMachinesMidiIsHeardAndThePanelShowsTheModule) {
    if (!std::filesystem::exists(mac::test::kTimGm6mb)) {
        GTEST_SKIP() << mac::test::kTimGm6mb << " is not installed (scripts/deps.sh)";
    }
    XvfbDisplay display(1280, 800);
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    display_ = display.name();
    install();
    services_ = host_services;
    const std::string audio = audio_file();
    in_child_ = [audio] {
        // The synthetic set is recognised only while this lives; the child ends with _exit.
        new sc55test::ModuleRomsAccepted(mac::test::sc55_module_roms());
        ::setenv("SDL_AUDIODRIVER", "disk", 1);
        ::setenv("SDL_DISKAUDIOFILE", audio.c_str(), 1);
        // SDL's software renderer into the window's own framebuffer: a GL driver's threads would race among
        // themselves under ThreadSanitizer.
        ::setenv("SDL_RENDER_DRIVER", "software", 1);
        ::setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
        synth_panel_visible() = true;
    };
    const pid_t tavro = start({});

    // Screenshots until the panel has lit and shown two different pictures (its bars follow the notes, its part
    // fields the program's changes) and the program has played two cycles of its notes since it lit, for at most
    // 60 s. The last lit one is kept as a PNG under the build folder's screenshots/.
    const std::string ppm = folder_.file("desktop.ppm");
    Screenshot lit_shot;
    std::vector<uint8_t> first_picture;
    bool changed = false;
    auto lit_at = std::chrono::steady_clock::time_point::max();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        const Screenshot shot = display.screenshot(ppm);
        const Panel panel = shot.rgb.empty() ? Panel{} : find_panel(shot);
        if (panel.backlight > 20000 && panel.dots > 500) {
            if (first_picture.empty()) {
                first_picture = panel.pixels;
                lit_at = std::chrono::steady_clock::now();
            } else if (panel.pixels != first_picture) {
                changed = true;
            }
            lit_shot = shot;
        }
        if (changed && std::chrono::steady_clock::now() - lit_at > std::chrono::seconds(4)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    ::kill(tavro, SIGHUP);
    EXPECT_EQ(finish(tavro).first, 0);

    ASSERT_FALSE(first_picture.empty()) << "the synth panel never lit";
    EXPECT_TRUE(changed) << "the synth panel showed one picture only";
    std::filesystem::create_directories(TAVRO_SCREENSHOT_DIR);
    x68k::test::RgbImage image{lit_shot.width, lit_shot.height, lit_shot.rgb};
    EXPECT_TRUE(x68k::test::writePng(std::string(TAVRO_SCREENSHOT_DIR) + "/sc55_desktop.png", image));

    const std::vector<double> left = read_left_channel(audio);
    ASSERT_GT(left.size(), size_t(4 * kRate)) << "the disk driver wrote less than 4 s";
    for (int key : kKeys) {
        SCOPED_TRACE(key);
        EXPECT_GT(clearest_tone(left, key), 100.0);
    }
}

}  // namespace
}  // namespace frontend
