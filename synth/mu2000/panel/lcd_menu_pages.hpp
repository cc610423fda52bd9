#pragma once

#include "synth/mu2000/engine/rom_recognition.hpp"
#include "synth/mu2000/panel/lcd_export.hpp"
#include "synth/mu2000/panel/native_panel.hpp"
#include "synth/mu2000/panel/panel_tables.hpp"

namespace smu2000 {

// The menu record that a menu page shows.
const menu_record& menu_record_of(const panel_snapshot& s);

// Mode 1: the menu texts with their item symbols, the symbol under the cursor blinking.
void format_menu_page(const panel_snapshot& s, const rom_view& view, lcd_page& page);
// Mode 3: the job that asks for a confirmation.
void format_job_page(const panel_snapshot& s, const rom_view& view, lcd_page& page);
// Mode 5: waiting, completion, cancel and information pages.
void format_message_page(const panel_snapshot& s, const rom_view& view, lcd_page& page);

}  // namespace smu2000
