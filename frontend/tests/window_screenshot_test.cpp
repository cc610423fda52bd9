#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

#include "frontend/tests/kit/app_run.hpp"
#include "frontend/tests/kit/xvfb_display.hpp"

namespace frontend {
namespace {

using test::fake;
using test::Screenshot;
using test::XvfbDisplay;

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;

// Screenshots of the program's window until the point shows the colour.
Screenshot wait_for_colour(const XvfbDisplay& display, const std::string& ppm, pid_t tavro, int x, int y,
                           uint32_t colour) {
    return display.screenshot_when(ppm, tavro, [&](const Screenshot& shot) { return shot.pixel(x, y) == colour; });
}

// The real window on an X server, drawn by whatever renderer SDL finds there.
class WindowScreenshot : public test::AppRun {};

TEST_F(WindowScreenshot, TheWindowShowsTheFrameAtItsAspect) {
    XvfbDisplay display(kScreenWidth, kScreenHeight);
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    display_ = display.name();
    fake.pixel = 0xF800;  // pure red
    pid_t tavro = start({});

    // Without a window manager the 1280 x 800 window covers the screen from its top-left corner; a 4:3 frame
    // fills 1067 x 800 of it from x = 107.
    const std::string ppm = folder_.file("window.ppm");
    Screenshot shot = wait_for_colour(display, ppm, tavro, 640, 400, 0xFF0000);
    ::kill(tavro, SIGHUP);
    const auto [code, output] = finish(tavro);
    EXPECT_EQ(code, 0) << output;
    ASSERT_EQ(shot.width, kScreenWidth);
    ASSERT_EQ(shot.height, kScreenHeight);
    std::filesystem::create_directories(TAVRO_SCREENSHOT_DIR);
    test::run_program({"convert", ppm, std::string(TAVRO_SCREENSHOT_DIR) + "/fake_host_window.png"});

    struct Probe {
        int x;
        int y;
        uint32_t colour;
    };
    // A filtering renderer blends the outermost pixels with the texels beyond the frame, so the probes keep
    // a few pixels from its edges.
    const Probe probes[] = {{0, 400, 0x000000},   {104, 400, 0x000000},  {112, 400, 0xFF0000},  {640, 0, 0xFF0000},
                            {640, 795, 0xFF0000}, {1166, 400, 0xFF0000}, {1176, 400, 0x000000}, {1279, 799, 0x000000}};
    for (const Probe& probe : probes) {
        SCOPED_TRACE(testing::Message() << "x " << probe.x << " y " << probe.y);
        EXPECT_EQ(shot.pixel(probe.x, probe.y), probe.colour);
    }
}

// Orange pixels of the missing-ROM line inside the rectangle.
int count_warning_pixels(const Screenshot& shot, int x0, int y0, int x1, int y1) {
    int count = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            uint32_t p = shot.pixel(x, y);
            int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            count += r > 200 && g > 110 && g < 190 && b < 90 ? 1 : 0;
        }
    }
    return count;
}

TEST_F(WindowScreenshot, AMissingRomOpensTheSettingsWindowOverTheScreen) {
    XvfbDisplay display(kScreenWidth, kScreenHeight);
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    display_ = display.name();
    fake.pixel = 0xF800;
    fake.rom_check_fails = true;
    fake.missing = "cgrom.dat";
    pid_t tavro = start({});

    // The window opens at (40, 40) from the corner, at least 560 x 720 at 96 DPI.
    const std::string ppm = folder_.file("settings.ppm");
    const Screenshot shot = display.screenshot_when(ppm, tavro, [](const Screenshot& s) {
        return s.pixel(900, 400) == 0xFF0000 && count_warning_pixels(s, 40, 40, 600, 120) > 50;
    });
    ::kill(tavro, SIGHUP);
    const auto [code, output] = finish(tavro);
    EXPECT_EQ(code, 0) << output;
    ASSERT_EQ(shot.width, kScreenWidth);
    std::filesystem::create_directories(TAVRO_SCREENSHOT_DIR);
    test::run_program({"convert", ppm, std::string(TAVRO_SCREENSHOT_DIR) + "/settings_window.png"});

    EXPECT_GT(count_warning_pixels(shot, 40, 40, 600, 120), 50) << "the missing-ROM line in orange";
    EXPECT_NE(shot.pixel(300, 400), 0xFF0000u) << "the window covers the screen there";
    EXPECT_EQ(shot.pixel(900, 400), 0xFF0000u) << "the screen shows beside it";
}

}  // namespace
}  // namespace frontend
