/*
 * Drives the overlay's menu, windows, notices and synth panel through simulated mouse input and
 * checks the resulting program state. Time comes from a clock that the tests advance by hand, and
 * module displays come from small painters put into the module tables. One group reads ImGui's
 * windows without a real picture; the other renders on an offscreen window and measures colours in
 * its pixels. Overlay and module state is global, so the shared fixture resets the overlay before
 * and after each test and clears the modules after it.
 */
#include "frontend/overlay.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "frontend/host_input.hpp"
#include "frontend/presentation.hpp"
#include "frontend/settings_window.hpp"
#include "frontend/tests/kit/imgui_driver.hpp"
#include "frontend/tests/kit/test_data_folder.hpp"
#include "frontend/update_check.hpp"
#include "host/control_api/job_queue.hpp"
#include "host/modules/module_host_state.hpp"
#include "host/panel/synth_panel.hpp"
#include "platform/video_system.hpp"
#include "platform/window.hpp"

namespace frontend {
namespace {

using test::ImGuiDriver;

// Runs on from test to test without being set back, so tests add to it and rely on differences,
// not on absolute times.
int64_t g_clock_ms = 1000;

const char* no_start() {
    return "iplrom.dat";
}

// Both are 0xRRGGBB and 16 or more apart in red and green, so the tolerance of 8 used on the
// picture cannot mix them up.
constexpr uint32_t kBacklight = 0x00A0F020;
constexpr uint32_t kUnlitDots = 0x0090D018;

// A character display with nothing lit: backlight and unlit dots only.
bool paint_blank_display(mac::PanelDisplay* display, uint64_t) {
    *display = mac::PanelDisplay{};
    display->on = 1;
    std::memset(display->instrument, ' ', sizeof display->instrument);
    display->backlight_colour = kBacklight;
    display->dot_colour = kUnlitDots;
    return true;
}

// A default image is enough: the test that uses it looks only at the size of the panel's picture.
bool paint_mu2000(mac::Mu2000LcdImage* image) {
    *image = mac::Mu2000LcdImage{};
    return true;
}

// Sets the backend's ready flag and makes it the active one. The painter in synth_panel_exports is
// separate and has to be set by the test.
void activate_module(int32_t kind) {
    mac::synth_backends[kind].ready = 1;
    mac::module_host_state().active_kind = kind;
}

void deactivate_modules() {
    for (int32_t kind = 0; kind < mac::kSynthKindCount; ++kind) {
        mac::synth_backends[kind].ready = 0;
        mac::synth_panel_exports[kind] = {};
    }
    mac::module_host_state().active_kind = 0;
}

// The overlay's state back to the start of a run.
void reset_overlay() {
    // The window can only be flipped here, so it is toggled just when open; an unconditional call
    // would open a closed one.
    if (settings_window_open()) toggle_settings_window();
    show_stats() = false;
    synth_panel_visible() = false;
    report_missing_rom(nullptr);
    show_notice("");
    set_mouse_mode(false);
}

// A test clock, no machine and the overlay as at start.
class OverlayFixture : public ::testing::Test {
protected:
    void SetUp() override {
        test::reset_app_settings();
        set_overlay_hooks({[] { return g_clock_ms; }, no_start, [] { return false; }});
        reset_overlay();
    }
    // The default hooks go back last, so the resets before them still run on the test clock.
    void TearDown() override {
        reset_overlay();
        deactivate_modules();
        reset_update_check();
        set_overlay_hooks(default_overlay_hooks());
    }
};

class OverlayTest : public OverlayFixture {
protected:
    // Opens the menu with a right click in the middle of the screen and picks the item.
    bool pick_from_menu(const std::string& item) {
        // The menu opens only with mouse mode off and no overlay window under this point, so
        // windows opened earlier in a test must leave the middle clear. A menu that did not open
        // gives false, not a click on nothing.
        driver_.click(ImVec2(640, 400), ImGuiMouseButton_Right);
        const std::string popup = ImGuiDriver::top_popup_name();
        if (popup.empty()) return false;
        return driver_.click_item(popup, ImGuiDriver::id_in(driver_.window(popup), item));
    }

    ImGuiDriver driver_{draw_overlay};
};

TEST_F(OverlayTest, TheMenuItemsDoWhatTheySay) {
    ASSERT_TRUE(pick_from_menu("SHOW STATS"));
    EXPECT_TRUE(show_stats());
    // Picking an item only changes the flag; the window exists once another frame has been built.
    driver_.frame();
    ImGuiWindow* stats = driver_.window("##stats");
    ASSERT_TRUE(ImGuiDriver::window_shows(stats));
    EXPECT_EQ(stats->Pos.x, 8);
    EXPECT_EQ(stats->Pos.y, 8);
    EXPECT_STREQ(stats_text(), "underruns 0  ring 0  frame 0 µs");

    ASSERT_TRUE(pick_from_menu("SETTINGS…"));
    EXPECT_TRUE(settings_window_open());
    driver_.frame();
    EXPECT_TRUE(ImGuiDriver::window_shows(driver_.window(kSettingsWindowTitle)));
    ASSERT_TRUE(pick_from_menu("SETTINGS…"));
    EXPECT_FALSE(settings_window_open()) << "the item flips the window";

    for (const char* reset : {"RESET", "NMI RESET"}) {
        SCOPED_TRACE(reset);
        // The resets are seen as posted jobs, counted as a difference because the counter is
        // shared by the whole program.
        const uint32_t jobs = mac::jobs_posted();
        ASSERT_TRUE(pick_from_menu(reset));
        EXPECT_EQ(mac::jobs_posted(), jobs + 1);
    }

    ASSERT_TRUE(pick_from_menu("SHOW SYNTH PANEL"));
    EXPECT_TRUE(synth_panel_visible());
    driver_.frame();
    EXPECT_TRUE(ImGuiDriver::window_shows(driver_.window(kSynthPanelTitle)));

    set_update_check_config({"1.0", "", "", nullptr});
    schedule_update_check(kUpdatePlatformKey, 1);
    ASSERT_TRUE(pick_from_menu("CHECK FOR UPDATES…"));
    EXPECT_TRUE(update_dialog_open());
    set_update_check_config(build_update_config());
    dismiss_update(app_settings());

    ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0);
    // Events left in the queue are dropped first, so the one SDL_QUIT taken below can only come
    // from the menu item.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    ASSERT_TRUE(pick_from_menu("QUIT"));
    SDL_Event event;
    ASSERT_EQ(SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_QUIT, SDL_QUIT), 1);
    SDL_Quit();
}

TEST_F(OverlayTest, NoMenuInMouseModeOrOverAnOverlayWindow) {
    set_mouse_mode(true);
    driver_.click(ImVec2(640, 400), ImGuiMouseButton_Right);
    EXPECT_EQ(ImGuiDriver::top_popup_name(), "");
    set_mouse_mode(false);

    toggle_settings_window();
    // The window has to be laid out before its position can be used to aim the click inside it.
    driver_.frames(2);
    ImGuiWindow* settings = driver_.window(kSettingsWindowTitle);
    ASSERT_NE(settings, nullptr);
    driver_.click(ImVec2(settings->Pos.x + 100, settings->Pos.y + 100), ImGuiMouseButton_Right);
    EXPECT_EQ(ImGuiDriver::top_popup_name(), "");
}

TEST_F(OverlayTest, ANoticeShowsForTwoAndAHalfSecondsAndTheNextReplacesIt) {
    show_notice("first");
    g_clock_ms += 1000;
    show_notice("second");
    // The second notice is now 2000 ms old and the first would be 3000, so its being shown proves
    // that the time restarted with it. Another 500 ms make exactly 2500, at which the notice is
    // already gone.
    g_clock_ms += 2000;
    driver_.frame();
    EXPECT_EQ(current_notice(), "second");
    EXPECT_TRUE(ImGuiDriver::window_shows(driver_.window("##notice")));
    g_clock_ms += 500;
    driver_.frames(2);
    EXPECT_EQ(current_notice(), "");
    EXPECT_FALSE(ImGuiDriver::window_shows(driver_.window("##notice")));
}

TEST_F(OverlayTest, SelectStartSavesThePadModeAndSaysSo) {
    on_pad_mode_changed(1);
    EXPECT_EQ(current_notice(), "CONTROLLER: KEYBOARD");
    // The line end is part of the search, so a longer number starting with 1 would not match.
    EXPECT_NE(test::settings_file_text().find("padMode=1\n"), std::string::npos);
    on_pad_mode_changed(0);
    EXPECT_EQ(current_notice(), "CONTROLLER: JOYSTICK");
}

TEST_F(OverlayTest, TheSynthPanelRendersAtItsWidthWithinItsLimits) {
    mac::synth_panel_exports[mac::kSynthSc55] = {paint_blank_display, nullptr};
    activate_module(mac::kSynthSc55);
    synth_panel_visible() = true;
    struct Case {
        float window_width;
        int32_t width;
        int32_t height;
    };
    // The window cannot be narrower than 160; the image is at most 1280 wide.
    const Case cases[] = {{100, 160, 57}, {600, 600, 217}, {2000, 1280, 462}};
    // ImGui finds a window by name only after it has been built once; without this frame the first
    // SetWindowSize would do nothing.
    driver_.frame();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window_width);
        ImGui::SetWindowSize(kSynthPanelTitle, ImVec2(c.window_width, 100));
        // The panel's picture is renewed by the clock, which stands still unless moved here.
        g_clock_ms += kPanelRefreshMs;
        driver_.frames(2);
        EXPECT_EQ(synth_panel_image().width, c.width);
        EXPECT_EQ(synth_panel_image().height, c.height);
        EXPECT_TRUE(synth_panel_image().has_display);
    }
    // The first slot paints a character display, the second the MU2000's own image. The SC-55
    // stays ready with its painter in place, so the new size shows that active_kind chooses. The
    // window is still wide from the last case, yet the picture is 480 x 152: it does not follow
    // the window.
    mac::synth_panel_exports[mac::kSynthMu2000] = {nullptr, paint_mu2000};
    activate_module(mac::kSynthMu2000);
    g_clock_ms += kPanelRefreshMs;
    driver_.frames(2);
    EXPECT_EQ(synth_panel_image().width, 480);
    EXPECT_EQ(synth_panel_image().height, 152);
}

// The overlay drawn for real by SDL's software renderer on an offscreen window.
class OverlayPictureTest : public OverlayFixture {
protected:
    void SetUp() override {
        OverlayFixture::SetUp();
        ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
        ASSERT_TRUE(platform::start_video_system());
        ASSERT_TRUE(window_.create("Tavro", 1280, 720));
        ASSERT_TRUE(init_presentation(window_, true));
    }
    // Taken down in the reverse order of SetUp: the presentation draws on the window, and the
    // window belongs to the video system.
    void TearDown() override {
        shutdown_presentation();
        window_.destroy();
        platform::stop_video_system();
        OverlayFixture::TearDown();
    }

    // The share of the panel window's pixels in the display's two colours.
    double panel_share_in_display_colours() {
        // Each round moves the clock a full refresh on, so the panel is repainted with the module
        // that is active now.
        for (int i = 0; i < 3; ++i) {
            g_clock_ms += kPanelRefreshMs;
            draw_presentation(draw_overlay);
        }
        std::vector<uint32_t> picture = renderer().read_pixels();
        ImGuiWindow* panel = ImGui::FindWindowByName(kSynthPanelTitle);
        // -1 stands for no measurement, which no real share can be; it fails both the lower bound
        // of 0 and the one of 0.75.
        if (!panel || picture.empty()) return -1;
        int inside = 0;
        int lit = 0;
        // The 4 pixels left out on each side keep the window's edge out of the count. The indexing
        // below takes rows of 1280 pixels, so the panel must lie inside the 1280 x 720 picture.
        for (int y = static_cast<int>(panel->Pos.y) + 4; y < static_cast<int>(panel->Pos.y + panel->Size.y) - 4; ++y) {
            for (int x = static_cast<int>(panel->Pos.x) + 4; x < static_cast<int>(panel->Pos.x + panel->Size.x) - 4;
                 ++x) {
                const uint32_t rgb =
                    picture[static_cast<std::size_t>(y) * 1280 + static_cast<std::size_t>(x)] & 0xFFFFFF;
                ++inside;
                // RGB565 keeps the top 5 or 6 bits of each channel.
                auto near = [rgb](uint32_t c) {
                    // For example red 0xA0 keeps 20 of 31 steps, which comes back as about 0xA5, 5
                    // off and within the 8 allowed. The int casts keep a negative difference from
                    // wrapping.
                    for (int shift : {16, 8, 0}) {
                        if (std::abs(int((rgb >> shift) & 0xFF) - int((c >> shift) & 0xFF)) > 8) return false;
                    }
                    return true;
                };
                lit += near(kBacklight) || near(kUnlitDots) ? 1 : 0;
            }
        }
        return inside ? static_cast<double>(lit) / inside : -1;
    }

    platform::Window window_;
};

TEST_F(OverlayPictureTest, TheSynthPanelShowsTheModulesDisplay) {
    synth_panel_visible() = true;
    // Measured first as a baseline: it shows that the two colours come from the module's display
    // and not from the window itself.
    const double without_module = panel_share_in_display_colours();
    EXPECT_GE(without_module, 0.0);
    EXPECT_LT(without_module, 0.05) << "NO DISPLAY on the window's own background";

    mac::synth_panel_exports[mac::kSynthSc55] = {paint_blank_display, nullptr};
    activate_module(mac::kSynthSc55);
    EXPECT_GT(panel_share_in_display_colours(), 0.75);
}

}  // namespace
}  // namespace frontend
