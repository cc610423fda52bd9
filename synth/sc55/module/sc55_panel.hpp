#pragma once
// The module's front-panel display for the host's synth panel. The UI thread takes the newest snapshot of the
// synth, replays the display messages up to its moment and fills the host's display record.

#include <cstdint>

#include "synth/common/panel_display.hpp"
#include "synth/sc55/module/sc55_panel_snapshot.hpp"

// False without a synth; otherwise fills the record (UI thread, under the host's module mutex).
bool sc55_panel_state(mac::PanelDisplay* display, uint64_t now_ms);
