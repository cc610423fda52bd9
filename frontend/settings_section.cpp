/*
 * Draws setting items as ImGui rows, frame by frame. An item's value is read through get, handed
 * to the widget for its kind, and passed to set only in a frame where the widget reports a click
 * or a change. The value is not kept between frames, so one changed elsewhere shows at the next
 * draw. Rows other than buttons begin with label_cell, which lines up their widgets. The sound
 * module's status is a separate callback that a caller passes in to run after the items.
 */
#include "frontend/settings_section.hpp"

#include <imgui.h>

#include <cstdio>

#include "frontend/app_settings.hpp"
#include "host/modules/module_host.hpp"
#include "host/modules/synth_kind.hpp"

namespace frontend {
namespace {

constexpr float kLabelColumnFonts = 9.0f;
const ImVec4 kReadyColour(0.4f, 1.0f, 0.4f, 1.0f);
const ImVec4 kNotReadyColour(1.0f, 0.6f, 0.2f, 1.0f);
// Must stay the same as the wording of the ready case in synth_status_text, which searches its
// finished line for this mark.
constexpr const char* kReadyMark = "READY · ";

void draw_item(const Item& item, int current) {
    switch (item.kind) {
        case ItemKind::Action:
            if (ImGui::Button(item.label.c_str())) item.set(0);
            break;
        case ItemKind::Choices: {
            // The list is fetched anew at each draw; an unset function gives an empty list, where
            // calling it would throw.
            std::vector<Choice> choices = item.choices ? item.choices() : std::vector<Choice>{};
            if (draw_choice_combo(item.label.c_str(), &current, choices)) item.set(current);
            break;
        }
        case ItemKind::Toggle: {
            std::string id = label_cell(item.label.c_str());
            bool on = current != 0;
            if (ImGui::Checkbox(id.c_str(), &on)) item.set(on ? 1 : 0);
            break;
        }
        case ItemKind::Slider: {
            std::string shown = item.unit.empty() ? item.label : item.label + " (" + item.unit + ")";
            std::string id = label_cell(shown.c_str());
            if (ImGui::SliderInt(id.c_str(), &current, item.min, item.max, "%d")) item.set(current);
            break;
        }
    }
}

}  // namespace

void draw_items_section(const std::vector<Item>& items, const char* section, void (*after_item)(const Item&)) {
    bool previous_was_action = false;
    for (const Item& item : items) {
        if (item.section != section) continue;
        const bool is_action = item.kind == ItemKind::Action;
        // Neighbouring buttons share one line. Items of other sections are skipped before this
        // point, so they do not break up a run of buttons.
        if (is_action && previous_was_action) ImGui::SameLine();
        previous_was_action = is_action;
        const int current = item.get();
        draw_item(item, current);
        if (after_item) after_item(item);
    }
}

void draw_settings_section(const char* section, void (*after_item)(const Item&)) {
    draw_items_section(settings_menu_items(), section, after_item);
}

// ImGui does not show text after "##" but still hashes it into the widget's ID, so the label is
// drawn once, here. With a 16-pixel font the widget starts at 9 * 16 = 144 pixels.
std::string label_cell(const char* label) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(label);
    ImGui::SameLine(kLabelColumnFonts * ImGui::GetFontSize());
    return std::string("##") + label;
}

bool draw_choice_combo(const char* label, int* value, const std::vector<Choice>& choices) {
    const std::string id = label_cell(label);
    const int before = *value;
    std::string preview;
    for (const Choice& c : choices) {
        // A value that matches no choice leaves the preview blank.
        if (c.value == *value) preview = c.label;
    }
    if (!ImGui::BeginCombo(id.c_str(), preview.c_str(), 0)) return false;
    for (std::size_t i = 0; i < choices.size(); ++i) {
        // The index keeps the IDs apart when two choices have the same label.
        ImGui::PushID(static_cast<int>(i));
        if (ImGui::Selectable(choices[i].label.c_str(), choices[i].value == *value)) *value = choices[i].value;
        ImGui::PopID();
    }
    ImGui::EndCombo();
    // Picking the entry that was already chosen returns false, so the caller does not apply and
    // save it again.
    return *value != before;
}

std::string synth_status_text(bool& ready) {
    ready = false;
    const int32_t loading = mac::module_loading();
    const std::string status = mac::module_status_text();
    const int32_t active = mac::active_module();
    const int32_t chosen = app_settings().midi;
    const char* name = mac::module_display_name(chosen < 1 ? 0 : chosen);
    char text[256];
    // The order of the cases matters: a load in progress is shown even when no module is chosen,
    // and a status text from the host wins over the ready test. With module 2 chosen, module 1
    // active and no status text, the line ends in "NOT READY".
    if (loading != 0) {
        std::snprintf(text, sizeof text, "LOADING %s…", mac::module_display_name(loading));
    } else if (chosen < 1) {
        return {};
    } else if (!status.empty()) {
        std::snprintf(text, sizeof text, "%s: %s", name, status.c_str());
    } else if (active == chosen) {
        std::snprintf(text, sizeof text, "%s READY · MIDI IN %u", name, mac::midi_in_count());
    } else {
        std::snprintf(text, sizeof text, "%s: NOT READY", name);
    }
    std::string line(text);
    // Readiness is read from the text, so a host status that contains the mark turns the line
    // green too.
    ready = line.find(kReadyMark) != std::string::npos;
    return line;
}

void draw_synth_status(const Item& item) {
    if (item.label != "MIDI") return;
    bool ready = false;
    const std::string line = synth_status_text(ready);
    if (line.empty()) return;
    ImGui::TextColored(ready ? kReadyColour : kNotReadyColour, "%s", line.c_str());
}

}  // namespace frontend
