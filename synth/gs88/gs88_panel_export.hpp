#pragma once
// The SC-88Pro's panel entry, the only part of the module that runs on the UI thread: the LCD model processes the
// panel states published since the last call and its newest display snapshot fills the host's display record.

#include "synth/common/panel_display.hpp"

// False, with the record untouched, while no synth is published; otherwise fills the lit flag, the part field,
// the line, the six fields and the 16 x 16 dot matrix (shown in place of the bars) and returns true. The caller
// holds the host's module mutex and has preset the record.
bool gs88_panel_state(mac::PanelDisplay* display);
