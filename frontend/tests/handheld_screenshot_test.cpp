#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "frontend/handheld_menu.hpp"
#include "frontend/onscreen_keyboard.hpp"
#include "frontend/overlay.hpp"
#include "frontend/presentation.hpp"
#include "frontend/tests/data_folder.hpp"
#include "frontend/tests/xvfb_display.hpp"
#include "platform/video_system.hpp"
#include "platform/window.hpp"

namespace frontend {
namespace {

int count_colour(const test::Screenshot& shot, uint32_t colour) {
    int count = 0;
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) count += shot.pixel(x, y) == colour ? 1 : 0;
    }
    return count;
}

// Handheld mode switched on in a real window on an X server: the menu over the screen, the keyboard below it.
TEST(HandheldScreenshot, TheMenuAndTheKeyboardFillTheScreen) {
    test::reset_app_settings();
    // Other test processes on the machine start and end their own servers; one that ends as ours takes its
    // number can take the socket with it, so a server that cannot be reached is replaced.
    std::unique_ptr<test::XvfbDisplay> server;
    bool video = false;
    for (int attempt = 0; attempt < 3 && !video; ++attempt) {
        server = std::make_unique<test::XvfbDisplay>(1280, 720);
        if (server->name().empty()) continue;
        ::setenv("DISPLAY", server->name().c_str(), 1);
        ::setenv("SDL_VIDEODRIVER", "x11", 1);
        video = platform::start_video_system();
    }
    ASSERT_TRUE(video) << "no X server to draw on: " << SDL_GetError();
    const test::XvfbDisplay& display = *server;
    platform::Window window;
    ASSERT_TRUE(window.create("Tavro", 1280, 720));
    window.show();
    ASSERT_TRUE(init_presentation(window, true));
    set_handheld_mode(true);
    handheld_pad_button(kMenuButton, true);
    osk_set_open(true);

    test::TempFolder folder;
    const std::string ppm = folder.file("handheld.ppm");
    test::Screenshot shot;
    for (int i = 0; i < 50; ++i) {
        draw_presentation(draw_overlay);
        present();
        shot = display.screenshot(ppm);
        if (!shot.rgb.empty() && count_colour(shot, 0x285AC8) > 1000) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::filesystem::create_directories(TAVRO_SCREENSHOT_DIR);
    test::run_program({"convert", ppm, std::string(TAVRO_SCREENSHOT_DIR) + "/handheld_menu.png"});

    EXPECT_GT(count_colour(shot, 0x285AC8), 1000) << "the highlighted row";
    EXPECT_GT(count_colour(shot, 0xFFD23C), 100) << "the keyboard's cursor frame";
    EXPECT_GT(count_colour(shot, 0x3A3A3E), 10000) << "the keys";

    handheld_pad_button(kMenuButton, true);
    osk_set_open(false);
    set_handheld_mode(false);
    shutdown_presentation();
    window.destroy();
    platform::stop_video_system();
}

}  // namespace
}  // namespace frontend
