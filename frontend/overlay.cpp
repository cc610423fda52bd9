/*
 * Draws the interface over the emulated screen and keeps its state in a single OverlayState that
 * is created on first use. draw_overlay is the entry for each frame: it first retries a machine
 * start that was waiting for ROMs, then draws either the handheld set of windows or the desktop
 * set, and finally the dialogs and the notice common to both. Other code changes what appears
 * through small setters and flags, which take effect when the next frame is drawn. Time and
 * machine start go through replaceable hooks, and the synth panel is rendered into a pixel buffer
 * kept here before it becomes a texture.
 */
#include "frontend/overlay.hpp"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "frontend/app.hpp"
#include "frontend/app_settings.hpp"
#include "frontend/file_dialog.hpp"
#include "frontend/disk_notices.hpp"
#include "frontend/file_launch.hpp"
#include "frontend/handheld_menu.hpp"
#include "frontend/host_input.hpp"
#include "frontend/onscreen_keyboard.hpp"
#include "frontend/presentation.hpp"
#include "frontend/rom_section.hpp"
#include "frontend/settings_window.hpp"
#include "frontend/update_check.hpp"
#include "frontend/update_dialog.hpp"
#include "host/control_api/control_api.hpp"
#include "host/emulation/emulation_thread.hpp"
#include "host/modules/module_host.hpp"
#include "host/modules/synth_kind.hpp"
#include "host/panel/synth_panel.hpp"
#include "host/platform_helpers.hpp"
#include "platform/overlay_context.hpp"
#include "platform/window.hpp"

namespace frontend {
namespace {

constexpr int kPanelPixelsWidth = kPanelTextureWidth;
constexpr int kPanelPixelsHeight = kPanelTextureHeight;
constexpr int kMu2000PanelWidth = 480;
constexpr int kMu2000PanelHeight = 152;
constexpr int kSmallestPanelWidth = 64;
constexpr float kSmallestPanelWindowWidth = 160.0f;

// Memory from aligned_alloc has to go back through free; the default deleter of unique_ptr would
// use delete.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

struct OverlayState {
    OverlayHooks hooks = default_overlay_hooks();
    bool settings_open = false;
    bool show_stats = false;
    bool synth_panel_open = false;
    bool handheld = false;
    std::string missing_rom;
    std::string notice;
    int64_t notice_deadline = 0;
    char stats[128] = {};
    int64_t stats_last_update = 0;
    std::unique_ptr<uint16_t, FreeDeleter> panel_pixels;
    PanelImage panel;
    platform::StreamingTexture* panel_texture = nullptr;
    int64_t panel_last_refresh = 0;
    float panel_aspect = kCharacterPanelAspect;
};

OverlayState& overlay() {
    static OverlayState state;
    return state;
}

int64_t steady_ms() {
    return static_cast<int64_t>(mac::steady_clock_us() / 1000);
}

// Notices, statistics and panel refreshes all take their time from here, so replacing the clock
// hook moves them together.
int64_t now_ms() {
    return overlay().hooks.clock_ms();
}

// The byte count should stay a multiple of the 32-byte alignment, as aligned_alloc expects, if the
// texture size is ever changed. Returns null when memory runs out, which draw_synth_panel checks.
uint16_t* allocate_panel_pixels() {
    constexpr std::size_t bytes = std::size_t{kPanelPixelsWidth} * kPanelPixelsHeight * sizeof(uint16_t);
    void* p = std::aligned_alloc(32, bytes);
    if (p) std::memset(p, 0, bytes);
    return static_cast<uint16_t*>(p);
}

// After a ROM import, a start that waited for ROMs is tried again, and a launch that waited for it runs.
void retry_start_after_import() {
    OverlayState& s = overlay();
    // The import flag is asked first, so it is taken on every call, even when no ROM is reported
    // missing.
    if (!take_rom_import_done() || s.missing_rom.empty()) return;
    const char* missing = s.hooks.start_machine();
    // Stores the outcome of this attempt: null clears the name and ends the waiting, while another
    // missing ROM replaces the name and opens the settings again.
    report_missing_rom(missing);
    // If the machine still does not run, the pending path is left in place for the retry after the
    // next import.
    if (!s.hooks.machine_started() || pending_launch_path().empty()) return;
    // The path is taken out and cleared before the launch, so that the same file is not launched
    // twice and a path stored during the launch is not wiped. The clear is needed because a
    // moved-from string has no specified content.
    std::string path = std::move(pending_launch_path());
    pending_launch_path().clear();
    launch_file(path);
}

void draw_menu() {
    OverlayState& s = overlay();
    // A right click opens the menu only when the mouse does not belong to the emulated machine and
    // no overlay window is using it.
    if (!mouse_mode_wanted() && !ImGui::GetIO().WantCaptureMouse &&
        ImGui::IsMouseClicked(ImGuiMouseButton_Right, false)) {
        ImGui::OpenPopup("menu");
    }
    if (!ImGui::BeginPopup("menu")) return;
    if (ImGui::MenuItem("SETTINGS…", "F12", s.settings_open)) toggle_settings_window();
    if (ImGui::MenuItem("CHECK FOR UPDATES…")) check_updates_now(static_cast<int64_t>(std::time(nullptr)));
    ImGui::Separator();
    if (ImGui::MenuItem("RESET")) mac_reset();
    if (ImGui::MenuItem("NMI RESET")) mac_nmi();
    if (ImGui::MenuItem("MOUSE MODE", "Ctrl+Shift+M", mouse_mode_wanted())) set_mouse_mode(!mouse_mode_wanted());
    ImGui::Separator();
    // The window is asked about full screen only once it exists.
    const bool full = main_window().sdl() && main_window().is_full_screen();
    if (ImGui::MenuItem("FULL SCREEN", "Alt+Enter", full)) main_window().toggle_full_screen();
    ImGui::MenuItem("SHOW STATS", nullptr, &s.show_stats);
    ImGui::MenuItem("SHOW SYNTH PANEL", nullptr, &s.synth_panel_open);
    ImGui::Separator();
    if (ImGui::MenuItem("QUIT")) request_quit();
    ImGui::EndPopup();
}

// For windows that only show something: they take no clicks and no focus, so input carries on to
// whatever lies beneath.
constexpr ImGuiWindowFlags kPassiveWindow =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
    ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMouseInputs |
    ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNavInputs | ImGuiWindowFlags_NoNavFocus;

void update_stats_text() {
    OverlayState& s = overlay();
    const int64_t now = now_ms();
    // An empty buffer means that no text was made yet, so the first call fills it at once. After a
    // refresh at 1000 ms, a call at 1499 keeps the text and one at 1500 renews it.
    if (s.stats[0] != 0 && now - s.stats_last_update < kStatsRefreshMs) return;
    s.stats_last_update = now;
    mac::EmulationStats stats{};
    mac::emulation_stats(stats);
    std::snprintf(s.stats, sizeof s.stats, "underruns %u  ring %u  frame %u µs", stats.underruns, stats.machineRingFill,
                  stats.frameTimeUs);
}

void draw_stats() {
    update_stats_text();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + 8, viewport->Pos.y + 8), ImGuiCond_Always, ImVec2(0, 0));
    ImGui::SetNextWindowBgAlpha(0.6f);
    if (ImGui::Begin("##stats", nullptr, kPassiveWindow)) ImGui::TextUnformatted(overlay().stats);
    // ImGui requires End after every Begin, even when Begin returned false, so it stands outside
    // the condition; the same holds for the other windows here.
    ImGui::End();
}

void draw_notice() {
    OverlayState& s = overlay();
    if (s.notice.empty() || now_ms() >= s.notice_deadline) return;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float font = ImGui::GetFontSize();
    // The pivot (0.5, 1) places the window's bottom centre at this point, so a longer notice grows
    // upwards and to both sides.
    ImGui::SetNextWindowPos(
        ImVec2(viewport->Pos.x + 0.5f * viewport->Size.x, viewport->Pos.y + viewport->Size.y - 3 * font),
        ImGuiCond_Always, ImVec2(0.5f, 1.0f));
    ImGui::SetNextWindowBgAlpha(0.75f);
    // Large print for a handheld screen, from the font baked for it.
    if (s.handheld) ImGui::PushFont(platform::large_print_font());
    if (ImGui::Begin("##notice", nullptr, kPassiveWindow)) {
        // Aims at a 24th of the viewport's height but at least 14 pixels: 720 gives 30, while 240
        // would give 10 and is raised to 14. Dividing by the current font size turns that into a
        // scale.
        if (s.handheld) ImGui::SetWindowFontScale(std::max(viewport->Size.y / 24.0f, 14.0f) / ImGui::GetFontSize());
        ImGui::PushTextWrapPos(0.8f * viewport->Size.x);
        ImGui::TextUnformatted(s.notice.c_str());
        ImGui::PopTextWrapPos();
    }
    ImGui::End();
    if (s.handheld) ImGui::PopFont();
}

// ImGui calls this while the window is being sized. The width decides and the height follows, so
// with the character panel's aspect a width of 741 gives a height of 268.
void keep_panel_aspect(ImGuiSizeCallbackData* data) {
    data->DesiredSize.y = data->DesiredSize.x / overlay().panel_aspect;
}

// The panel image at the window's width, at most ten times a second.
void refresh_panel(const ImVec2& available) {
    OverlayState& s = overlay();
    const int64_t now = now_ms();
    if (s.panel_last_refresh != 0 && now - s.panel_last_refresh < kPanelRefreshMs) return;
    s.panel_last_refresh = now;
    if (mac::active_module() == mac::kSynthMu2000) {
        s.panel.width = kMu2000PanelWidth;
        s.panel.height = kMu2000PanelHeight;
    } else {
        // The lower bound keeps the image from vanishing in a tiny window, and the upper bound
        // keeps it within the pixel buffer. The height follows in whole pixels: 600 wide gives 600
        // * 268 / 741 = 217.
        s.panel.width = std::clamp(static_cast<int>(available.x), kSmallestPanelWidth, kPanelPixelsWidth);
        s.panel.height = s.panel.width * 268 / 741;
    }
    s.panel.has_display = mac::render_synth_panel(s.panel_pixels.get(), s.panel.width, s.panel.height) != 0;
    // The texture belongs to the presentation and is only borrowed here. Null makes
    // draw_panel_image show its text instead.
    s.panel_texture =
        s.panel.has_display ? create_panel_texture(s.panel_pixels.get(), s.panel.width, s.panel.height) : nullptr;
}

void draw_panel_image(const ImVec2& available) {
    OverlayState& s = overlay();
    if (!s.panel.has_display || !s.panel_texture) {
        ImGui::TextDisabled("NO DISPLAY");
        return;
    }
    const float r = static_cast<float>(s.panel.width) / static_cast<float>(s.panel.height);
    // The largest size that fits the space in both directions without distorting the image.
    const float width = std::min(available.y * r, available.x);
    // The image fills only the top left part of a texture of fixed size, so the texture
    // coordinates end at the image's share of it.
    ImGui::Image(static_cast<ImTextureID>(s.panel_texture->sdl()), ImVec2(width, width / r), ImVec2(0, 0),
                 ImVec2(static_cast<float>(s.panel.width) / kPanelPixelsWidth,
                        static_cast<float>(s.panel.height) / kPanelPixelsHeight));
}

void place_synth_panel() {
    OverlayState& s = overlay();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // A handheld panel is pinned to the bottom right corner on every frame, as there is no mouse
    // to move it. On the desktop the position and size are only a first suggestion, scaled with
    // the font, and the callback holds the aspect while the user resizes.
    if (s.handheld) {
        const float width = 0.4f * viewport->Size.x;
        ImGui::SetNextWindowSize(ImVec2(width, width / s.panel_aspect), ImGuiCond_Always);
        ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + viewport->Size.x - 8, viewport->Pos.y + viewport->Size.y - 8),
                                ImGuiCond_Always, ImVec2(1, 1));
        return;
    }
    const float scale = ImGui::GetFontSize() / 16.0f;
    place_floating_window(80 * scale, 80 * scale, 741 * scale * 0.8f, 268 * scale * 0.8f);
    ImGui::SetNextWindowSizeConstraints(ImVec2(kSmallestPanelWindowWidth, 0), ImVec2(FLT_MAX, FLT_MAX),
                                        keep_panel_aspect);
}

}  // namespace

OverlayHooks default_overlay_hooks() {
    return OverlayHooks{steady_ms, start_machine, is_machine_started};
}

void set_overlay_hooks(const OverlayHooks& hooks) {
    overlay().hooks = hooks;
}

// A null name clears the stored one but does not close a settings window that is already open.
void report_missing_rom(const char* name) {
    overlay().missing_rom = name ? name : "";
    if (name) overlay().settings_open = true;
}

const std::string& missing_rom_name() {
    return overlay().missing_rom;
}

void on_pad_mode_changed(int mode) {
    app_settings().padMode = mode;
    save_app_settings();
    show_notice(mode == 1 ? "CONTROLLER: KEYBOARD" : "CONTROLLER: JOYSTICK");
}

// The deadline is fixed when the notice is set: one shown at 1000 ms is gone at 3500. The text
// itself stays stored, so readers have to compare the time, as current_notice and draw_notice do.
void show_notice(const std::string& text) {
    overlay().notice = text;
    overlay().notice_deadline = now_ms() + kNoticeMs;
}

std::string current_notice() {
    const OverlayState& s = overlay();
    return now_ms() < s.notice_deadline ? s.notice : std::string();
}

void toggle_settings_window() {
    overlay().settings_open = !overlay().settings_open;
}

bool settings_window_open() {
    return overlay().settings_open;
}

bool& show_stats() {
    return overlay().show_stats;
}

bool& synth_panel_visible() {
    return overlay().synth_panel_open;
}

const char* stats_text() {
    return overlay().stats;
}

void set_handheld_mode(bool on) {
    overlay().handheld = on;
}

bool handheld_mode() {
    return overlay().handheld;
}

// Only handheld mode gives up room for the keyboard. At 1280 × 800 an open keyboard is 333.9 high,
// cut to 333, which leaves 467 rows for the screen.
ScreenArea emulated_screen_area(int32_t width, int32_t height) {
    if (!overlay().handheld) return ScreenArea{0, 0, width, height};
    const auto keyboard = static_cast<int32_t>(osk_height(static_cast<float>(width), static_cast<float>(height)));
    return ScreenArea{0, 0, width, height - keyboard};
}

void place_floating_window(float x, float y, float width, float height) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + x, viewport->Pos.y + y), ImGuiCond_FirstUseEver, ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(width, height), ImGuiCond_FirstUseEver);
}

const PanelImage& synth_panel_image() {
    return overlay().panel;
}

void draw_synth_panel() {
    OverlayState& s = overlay();
    // Allocated when the panel is first drawn and kept from then on. If that fails the panel is
    // skipped, and the next frame tries again.
    if (!s.panel_pixels) s.panel_pixels.reset(allocate_panel_pixels());
    if (!s.panel_pixels) return;
    // Set before the window is placed, because both the placement and the resize callback read it.
    s.panel_aspect = mac::active_module() == mac::kSynthMu2000 ? kMu2000PanelAspect : kCharacterPanelAspect;
    place_synth_panel();
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoScrollbar;
    if (s.handheld) {
        flags |= ImGuiWindowFlags_NoMouseInputs | ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNavInputs |
                 ImGuiWindowFlags_NoNavFocus;
    }
    // Begin reads the padding, so it is pushed before and popped straight after, which keeps the
    // change away from other windows.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    const bool visible = ImGui::Begin(kSynthPanelTitle, &s.synth_panel_open, flags);
    ImGui::PopStyleVar();
    if (visible) {
        const ImVec2 available = ImGui::GetContentRegionAvail();
        refresh_panel(available);
        draw_panel_image(available);
    }
    ImGui::End();
}

void draw_overlay() {
    OverlayState& s = overlay();
    // Runs before the windows are drawn, so that a ROM found missing in the retry opens the
    // settings within the same frame on the desktop.
    retry_start_after_import();
    show_disk_notices();
    if (s.handheld) {
        if (s.synth_panel_open) draw_synth_panel();
        draw_handheld_menu();
    } else {
        draw_menu();
        if (s.show_stats) draw_stats();
        if (s.synth_panel_open) draw_synth_panel();
        if (s.settings_open) draw_settings_window(&s.settings_open);
    }
    draw_file_dialog();
    draw_notice();
    draw_update_dialog(app_settings(), s.handheld);
}

}  // namespace frontend
