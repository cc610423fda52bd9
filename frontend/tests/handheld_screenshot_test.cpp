#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "frontend/handheld_menu.hpp"
#include "frontend/onscreen_keyboard.hpp"
#include "frontend/overlay.hpp"
#include "frontend/presentation.hpp"
#include "frontend/tests/kit/test_data_folder.hpp"
#include "frontend/tests/kit/xvfb_display.hpp"
#include "platform/video_system.hpp"
#include "platform/window.hpp"

namespace frontend {
namespace {

constexpr uint32_t kHighlightedRow = 0x285AC8;
constexpr uint32_t kKeyboardCursor = 0xFFD23C;
constexpr uint32_t kKey = 0x3A3A3E;
constexpr int kNoVideo = 2;

int count_colour(const test::Screenshot& shot, uint32_t colour) {
    int count = 0;
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) count += shot.pixel(x, y) == colour ? 1 : 0;
    }
    return count;
}

// In a child process, which ends with _exit: the X libraries keep allocations that the leak checker would
// report at a normal exit. Handheld mode on, the menu open, the keyboard shown, until the picture shows them.
int draw_handheld_mode(const test::XvfbDisplay& display, const std::string& ppm) {
    ::setenv("DISPLAY", display.name().c_str(), 1);
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    if (!platform::start_video_system()) return kNoVideo;
    platform::Window window;
    if (!window.create("Tavro", 1280, 720)) return 1;
    window.show();
    if (!init_presentation(window, true)) return 1;
    set_handheld_mode(true);
    handheld_pad_button(kMenuButton, true);
    osk_set_open(true);
    const bool shown = test::wait_until(
        [&] {
            draw_presentation(draw_overlay);
            present();
            const test::Screenshot shot = display.screenshot(ppm);
            return !shot.rgb.empty() && count_colour(shot, kHighlightedRow) > 1000;
        },
        std::chrono::milliseconds(50));
    return shown ? 0 : 1;
}

// Handheld mode switched on in a real window on an X server: the menu over the screen, the keyboard below it.
TEST(HandheldScreenshot, TheMenuAndTheKeyboardFillTheScreen) {
    test::reset_app_settings();
    test::TempFolder folder;
    const std::string ppm = folder.file("handheld.ppm");
    // Other test processes on the machine start and end their own servers; one that ends as ours takes its
    // number can take the socket with it, so a server that cannot be reached is replaced.
    std::unique_ptr<test::XvfbDisplay> server;
    int code = kNoVideo;
    for (int attempt = 0; attempt < 3 && code == kNoVideo; ++attempt) {
        server = std::make_unique<test::XvfbDisplay>(1280, 720);
        if (server->name().empty()) continue;
        std::fflush(stdout);
        const pid_t child = ::fork();
        if (child == 0) ::_exit(draw_handheld_mode(*server, ppm));
        int status = 0;
        ::waitpid(child, &status, 0);
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    }
    ASSERT_EQ(code, 0);
    // The window ended with the child; its last screenshot stays.
    test::Screenshot shot = test::XvfbDisplay::read_ppm(ppm);
    std::filesystem::create_directories(TAVRO_SCREENSHOT_DIR);
    test::run_program({"convert", ppm, std::string(TAVRO_SCREENSHOT_DIR) + "/handheld_menu.png"});

    EXPECT_GT(count_colour(shot, kHighlightedRow), 1000) << "the highlighted row";
    EXPECT_GT(count_colour(shot, kKeyboardCursor), 100) << "the keyboard's cursor frame";
    EXPECT_GT(count_colour(shot, kKey), 10000) << "the keys";
}

}  // namespace
}  // namespace frontend
