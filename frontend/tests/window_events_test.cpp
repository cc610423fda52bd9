/*
 * Feeds hand-built SDL events to the window event code and checks what comes out on the other
 * side. The fixture opens a window and registers callbacks that append a line of text to one
 * shared log, so a test compares that log, or the window's own state, with what it expects. The
 * redraw test needs neither window nor log and looks only at event types.
 */
#include "frontend/window_events.hpp"

#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "frontend/host_input.hpp"
#include "frontend/overlay.hpp"
#include "platform/video_system.hpp"
#include "platform/window.hpp"

namespace frontend {
namespace {

// Lives outside the fixture so that the callbacks can reach it without capturing anything. It
// therefore outlasts a test, and SetUp has to clear it.
std::vector<std::string> calls;

const ControlInput kRecorder = {
    [](int usage, int pressed) { calls.push_back("key " + std::to_string(usage) + " " + std::to_string(pressed)); },
    [] { calls.push_back("release keys"); },
    [](int, int, int, int) { calls.push_back("mouse"); },
    [](int, int, int) { calls.push_back("pad button"); },
    [](int, int, float, float) { calls.push_back("pad stick"); },
    [](int, int, float) { calls.push_back("pad trigger"); },
    [] { calls.push_back("release pads"); },
    [] { return 0; },
};

SDL_Event key_down(SDL_Scancode code, uint16_t mod) {
    SDL_Event e{};
    e.key.type = SDL_KEYDOWN;
    e.key.keysym.scancode = code;
    e.key.keysym.mod = mod;
    return e;
}

// SDL hands over a dropped file name as a heap string that the receiver frees with SDL_free, hence
// the SDL_strdup copy instead of the literal itself.
SDL_Event drop(uint32_t type, const char* file) {
    SDL_Event e{};
    e.drop.type = type;
    e.drop.file = file ? SDL_strdup(file) : nullptr;
    return e;
}

// The main window of SDL's offscreen driver, without the overlay.
class WindowEventsTest : public ::testing::Test {
protected:
    // SDL reads the driver name when video starts, so the variable is set first. A failed ASSERT
    // here makes GoogleTest skip the test body, but TearDown still runs.
    void SetUp() override {
        ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
        ASSERT_TRUE(platform::start_video_system());
        ASSERT_TRUE(window_.create("Tavro", 320, 200));
        calls.clear();
        set_input_targets(kRecorder, &window_, nullptr, nullptr);
        set_window_event_targets(&window_, [](const std::string& path) { calls.push_back("launch " + path); });
    }
    void TearDown() override {
        // The window goes before the video system it was created on.
        window_.destroy();
        platform::stop_video_system();
    }
    platform::Window window_;
};

TEST_F(WindowEventsTest, AltEnterTogglesFullScreenAndIsNotAKey) {
    bool before = window_.is_full_screen();
    EXPECT_TRUE(handle_window_event(key_down(SDL_SCANCODE_RETURN, KMOD_LALT)));
    EXPECT_NE(window_.is_full_screen(), before);
    handle_window_event(key_down(SDL_SCANCODE_RETURN, KMOD_RALT));
    EXPECT_EQ(window_.is_full_screen(), before);
    // Neither Alt+Enter may leave a trace in the log; the plain Return afterwards does, as "key 40
    // 1", 40 being SDL's scancode for Return.
    EXPECT_TRUE(calls.empty());
    handle_window_event(key_down(SDL_SCANCODE_RETURN, KMOD_NONE));
    EXPECT_EQ(calls, (std::vector<std::string>{"key 40 1"}));
}

TEST_F(WindowEventsTest, F12TogglesTheSettingsWindowAndReleasesTheKeys) {
    bool before = settings_window_open();
    handle_window_event(key_down(SDL_SCANCODE_F12, KMOD_NONE));
    EXPECT_NE(settings_window_open(), before);
    // The exact match also shows that F12 itself is not passed on as a key.
    EXPECT_EQ(calls, (std::vector<std::string>{"release keys"}));
    // The second press puts the settings window back as it was, since the fixture does not reset
    // it.
    handle_window_event(key_down(SDL_SCANCODE_F12, KMOD_NONE));
    EXPECT_EQ(settings_window_open(), before);
}

TEST_F(WindowEventsTest, OnlyTheFirstFileOfADropIsLaunched) {
    handle_window_event(drop(SDL_DROPBEGIN, nullptr));
    handle_window_event(drop(SDL_DROPFILE, "/disks/a.d88"));
    handle_window_event(drop(SDL_DROPFILE, "/disks/b.d88"));
    handle_window_event(drop(SDL_DROPTEXT, "some text"));
    handle_window_event(drop(SDL_DROPCOMPLETE, nullptr));
    handle_window_event(drop(SDL_DROPBEGIN, nullptr));
    handle_window_event(drop(SDL_DROPFILE, "/disks/c.dim"));
    handle_window_event(drop(SDL_DROPCOMPLETE, nullptr));
    // The first drop launches a.d88 and skips b.d88 and the text; the second drop launches again,
    // so the limit counts per drop and not per run.
    EXPECT_EQ(calls, (std::vector<std::string>{"launch /disks/a.d88", "launch /disks/c.dim"}));
}

TEST_F(WindowEventsTest, AHandOffLaunchesItsFileAndAQuitEndsTheLoop) {
    handle_hand_off("/disks/a.d88");
    handle_hand_off("");
    EXPECT_EQ(calls, (std::vector<std::string>{"launch /disks/a.d88"}));
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    EXPECT_FALSE(handle_window_event(quit));
}

// Only what can leave the window's picture stale asks for a redraw: input for the machine must not take the
// refresh that the frame it causes will need.
TEST(WindowRedraw, OnlyWindowAndRendererEventsAskForIt) {
    const struct {
        uint32_t type;
        bool redraw;
    } cases[] = {
        {SDL_WINDOWEVENT, true},
        {SDL_RENDER_TARGETS_RESET, true},
        {SDL_RENDER_DEVICE_RESET, true},
        {SDL_KEYDOWN, false},
        {SDL_KEYUP, false},
        {SDL_MOUSEMOTION, false},
        {SDL_MOUSEBUTTONDOWN, false},
        {SDL_CONTROLLERAXISMOTION, false},
        {SDL_CONTROLLERBUTTONDOWN, false},
        {SDL_TEXTINPUT, false},
    };
    for (const auto& c : cases) {
        SDL_Event event{};
        event.type = c.type;
        // The cases share this one line, so the message names the type that failed.
        EXPECT_EQ(asks_for_redraw(event), c.redraw) << "event type " << c.type;
    }
}

}  // namespace
}  // namespace frontend
