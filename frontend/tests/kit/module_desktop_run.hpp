#pragma once
// A sound module in the desktop program: the real host and window under Xvfb in a child process, SDL's disk
// audio driver writing what the program plays to a file, and the synth panel watched in screenshots until its
// picture has lit and changed.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "frontend/overlay.hpp"
#include "frontend/tests/kit/app_run.hpp"
#include "frontend/tests/kit/xvfb_display.hpp"
#include "machine/tests/kit/png_image.hpp"
#include "machine/tests/kit/standin_roms.hpp"

namespace frontend::test {

inline void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The left channel of a raw file of 32-bit stereo frames, as 16-bit sample values.
inline std::vector<double> read_left_channel(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<double> left;
    int32_t frame[2];
    while (in.read(reinterpret_cast<char*>(frame), sizeof frame)) left.push_back(frame[0] / 65536.0);
    return left;
}

// The amplitude of a pitch over one window of the recording at 48000 Hz.
using WindowAmplitude = std::function<double(const std::vector<double>& window, double hz)>;

// The largest amplitude at a pitch over 200 ms windows in which it stands out from the semitones beside it.
inline double clearest_at(const std::vector<double>& left, double hz, const WindowAmplitude& amplitude) {
    constexpr size_t kWindow = 9600;
    double best = 0;
    for (size_t at = 0; at + kWindow <= left.size(); at += kWindow / 4) {
        const std::vector<double> window(left.begin() + std::ptrdiff_t(at),
                                         left.begin() + std::ptrdiff_t(at + kWindow));
        const double tone = amplitude(window, hz);
        const double below = amplitude(window, hz * std::exp2(-1.0 / 12));
        const double above = amplitude(window, hz * std::exp2(1.0 / 12));
        if (tone > 3 * below && tone > 3 * above) best = std::max(best, tone);
    }
    return best;
}

// The same at the equal-tempered pitch of a key.
inline double clearest_tone(const std::vector<double>& left, int key, const WindowAmplitude& amplitude) {
    return clearest_at(left, 440.0 * std::exp2((key - 69) / 12.0), amplitude);
}

// What the disk driver wrote holds at least 4 s, and in it each of the stand-in programs' keys (60, 66, 71)
// stands out at its pitch.
inline void expect_program_keys_heard(const std::vector<double>& left, const WindowAmplitude& amplitude) {
    ASSERT_GT(left.size(), size_t(4 * 48000)) << "the disk driver wrote less than 4 s";
    for (int key : {60, 66, 71}) {
        SCOPED_TRACE(key);
        EXPECT_GT(clearest_tone(left, key, amplitude), 100.0);
    }
}

using ColourTest = bool (*)(uint32_t rgb);

// The lit character LCD of the synth panel: its orange backlight and the darker orange of its dots.
inline bool is_orange_backlight(uint32_t rgb) {
    const int r = rgb >> 16 & 0xFF, g = rgb >> 8 & 0xFF, b = rgb & 0xFF;
    return r > 0xE8 && g > 0x58 && g < 0x80 && b < 0x30;
}
inline bool is_orange_dot(uint32_t rgb) {
    const int r = rgb >> 16 & 0xFF, g = rgb >> 8 & 0xFF, b = rgb & 0xFF;
    return r > 0xB0 && r < 0xD8 && g > 0x40 && g < 0x60 && b < 0x20;
}

struct Panel {
    int left = 0, top = 0, right = -1, bottom = -1;  // bounds of the backlight
    int backlight = 0;
    int dots = 0;
    std::vector<uint8_t> pixels;  // the region's RGB, to tell two pictures apart
};

inline Panel find_panel(const Screenshot& shot, ColourTest is_backlight, ColourTest is_dot) {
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

class ModuleDesktop : public AppRun {
protected:
    std::string data_folder() const { return folder_.file("data") + "/Tavro"; }
    std::string audio_file() const { return folder_.file("audio.raw"); }

    // The data folder's machine ROMs (the stand-in program at `ipl_rom` as the IPL ROM) and its settings.
    void install_machine(const std::string& ipl_rom, const std::string& settings) {
        const std::string data = data_folder();
        write_file(data + "/iplrom.dat", x68k::test::readWholeFile(ipl_rom));
        write_file(data + "/cgrom.dat", x68k::test::characterRomImage());
        write_text(data + "/settings.ini", settings);
    }

    // Runs the program with the synth panel open; `in_child` makes the child recognise the test's ROMs. Takes
    // screenshots until the panel has lit and shown two different pictures (its bars follow the notes) and the
    // program has played four seconds since it lit, for at most 60 s; the last lit one is kept as a PNG under the
    // build folder's screenshots/ with the given name. What the program played is in audio_file() afterwards.
    // `watch`, when given, sees every lit screenshot with its panel and returns true once it has seen what it
    // waits for; the run then goes on until it has.
    using Watch = std::function<bool(const Screenshot& shot, const Panel& panel)>;
    void run_and_watch(ColourTest is_backlight, ColourTest is_dot, const std::string& png,
                       const std::function<void()>& recognise_roms, const Watch& watch = {}) {
        XvfbDisplay display(1280, 800);
        ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
        display_ = display.name();
        services_ = host_services;
        const std::string audio = audio_file();
        in_child_ = [audio, recognise_roms] {
            recognise_roms();
            ::setenv("SDL_AUDIODRIVER", "disk", 1);
            ::setenv("SDL_DISKAUDIOFILE", audio.c_str(), 1);
            // SDL's software renderer into the window's own framebuffer: a GL driver's threads would race among
            // themselves under ThreadSanitizer.
            ::setenv("SDL_RENDER_DRIVER", "software", 1);
            ::setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
            synth_panel_visible() = true;
        };
        const pid_t tavro = start({});

        const std::string ppm = folder_.file("desktop.ppm");
        Screenshot lit_shot;
        std::vector<uint8_t> first_picture;
        bool changed = false;
        bool watched = !watch;
        auto lit_at = std::chrono::steady_clock::time_point::max();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            const Screenshot shot = display.screenshot(ppm);
            const Panel panel = shot.rgb.empty() ? Panel{} : find_panel(shot, is_backlight, is_dot);
            if (panel.backlight > 20000 && panel.dots > 500) {
                if (first_picture.empty()) {
                    first_picture = panel.pixels;
                    lit_at = std::chrono::steady_clock::now();
                } else if (panel.pixels != first_picture) {
                    changed = true;
                }
                lit_shot = shot;
                if (watch && watch(shot, panel)) watched = true;
            }
            if (changed && watched && std::chrono::steady_clock::now() - lit_at > std::chrono::seconds(4)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        ::kill(tavro, SIGHUP);
        EXPECT_EQ(finish(tavro).first, 0);

        ASSERT_FALSE(first_picture.empty()) << "the synth panel never lit";
        EXPECT_TRUE(changed) << "the synth panel showed one picture only";
        std::filesystem::create_directories(TAVRO_SCREENSHOT_DIR);
        x68k::test::RgbImage image{lit_shot.width, lit_shot.height, lit_shot.rgb};
        EXPECT_TRUE(x68k::test::writePng(std::string(TAVRO_SCREENSHOT_DIR) + "/" + png, image));
    }
};

}  // namespace frontend::test
