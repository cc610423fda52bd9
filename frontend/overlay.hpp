#pragma once
// The overlay drawn over the emulated screen each UI frame: for now the settings window with the line that
// names a missing X68000 ROM.

#include <string>

namespace frontend {

inline constexpr const char* kSettingsWindowTitle = "Tavro SETTINGS";

// Remembers the missing ROM's name (empty for null); a name also opens the settings window.
void report_missing_rom(const char* name);
const std::string& missing_rom_name();

// The pad-mode callback of host input: SELECT+START switched the pad mode, which settings.ini keeps.
void on_pad_mode_changed(int mode);

void toggle_settings_window();
bool settings_window_open();

void draw_overlay();

}  // namespace frontend
