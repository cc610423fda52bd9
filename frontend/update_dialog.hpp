#pragma once
// The update check's dialog, centred on the main window: the result and, when a newer version is offered, a
// button that opens its download page in the browser.

#include "frontend/settings.hpp"

namespace frontend {

inline constexpr const char* kUpdateDialogTitle = "##update";

// Polls the fetch, then draws the dialog while it is open; every frame.
void draw_update_dialog(Settings& settings, bool handheld);

}  // namespace frontend
