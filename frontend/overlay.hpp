#pragma once
// The overlay drawn over the emulated screen each UI frame: the right-click menu, the statistics line, short
// notices, the synth panel that mirrors the active sound module's display, the settings window, the file
// browser and the update dialog; and the retry of the machine's start once ROMs were imported.

#include <cstdint>
#include <string>

namespace frontend {

inline constexpr const char* kSynthPanelTitle = "Tavro SYNTH PANEL";
inline constexpr int64_t kNoticeMs = 2500;
inline constexpr int64_t kStatsRefreshMs = 500;
inline constexpr int64_t kPanelRefreshMs = 100;
inline constexpr float kCharacterPanelAspect = 741.0f / 268.0f;
inline constexpr float kMu2000PanelAspect = 480.0f / 152.0f;

// What the overlay calls outside itself; tests replace them.
struct OverlayHooks {
    int64_t (*clock_ms)();
    // Null when the machine now runs, else the missing ROM's name.
    const char* (*start_machine)();
    bool (*machine_started)();
};
OverlayHooks default_overlay_hooks();
void set_overlay_hooks(const OverlayHooks& hooks);

// Remembers the missing ROM's name (empty for null); a name also opens the settings window.
void report_missing_rom(const char* name);
const std::string& missing_rom_name();

// The pad-mode callback of host input: SELECT+START switched the pad mode, which settings.ini keeps.
void on_pad_mode_changed(int mode);

// Shows the text for 2.5 s, replacing any notice before it.
void show_notice(const std::string& text);
// The notice on screen now; empty when none.
std::string current_notice();

void toggle_settings_window();
bool settings_window_open();
bool& show_stats();
bool& synth_panel_visible();
const char* stats_text();

// The presentation for a controller-only device; the desktop build never switches it on.
void set_handheld_mode(bool on);
bool handheld_mode();

// Where the emulated screen may be drawn in an output of that size.
struct ScreenArea {
    int32_t x, y, width, height;
};
ScreenArea emulated_screen_area(int32_t width, int32_t height);

// First-use placement relative to the main viewport; the user's placement stays afterwards.
void place_floating_window(float x, float y, float width, float height);

// The size of the panel image rendered last, and whether it showed a display.
struct PanelImage {
    int32_t width = 0;
    int32_t height = 0;
    bool has_display = false;
};
const PanelImage& synth_panel_image();

void draw_synth_panel();
void draw_overlay();

}  // namespace frontend
