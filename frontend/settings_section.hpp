#pragma once
// The body of the settings window: the rows of one section of the settings item list, drawn by item kind with
// the widgets lined up in one column, the choice combo and the sound module's status line.

#include <string>
#include <vector>

#include "frontend/settings_items.hpp"

namespace frontend {

// Every item of the run's list in the section, in list order; after_item (may be null) follows each.
void draw_settings_section(const char* section, void (*after_item)(const Item&) = nullptr);
// The same over any list.
void draw_items_section(const std::vector<Item>& items, const char* section, void (*after_item)(const Item&));
// True when the user picked a choice other than *value, which it then holds.
bool draw_choice_combo(const char* label, int* value, const std::vector<Choice>& choices);
// The row's label, then the widget column; returns the widget's hidden identifier "##" + label.
std::string label_cell(const char* label);
// The module's state under the MIDI item; nothing for other items.
void draw_synth_status(const Item& item);
// The text and whether it reads as ready (green); empty when no line is shown.
std::string synth_status_text(bool& ready);

}  // namespace frontend
