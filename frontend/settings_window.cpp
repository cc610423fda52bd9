/*
 * Draws the settings window anew in each frame it is open, from the settings list, the disk slots
 * and the host's pad bindings. Choices act at once: disks go through the slot calls, list items
 * through their own set, and a pad choice goes to the host first and is then read back and saved.
 * The ROM section appears either on top or as the last header, depending on whether a ROM is
 * missing. ImGui's push and pop, begin and end calls must stay paired on the paths through these
 * functions.
 */
#include "frontend/settings_window.hpp"

#include <imgui.h>
#include <sys/stat.h>

#include <string>

#include "frontend/app_data_dir.hpp"
#include "frontend/app_settings.hpp"
#include "frontend/file_launch.hpp"
#include "frontend/host_input.hpp"
#include "frontend/overlay.hpp"
#include "frontend/rom_section.hpp"
#include "frontend/settings_apply.hpp"
#include "frontend/settings_section.hpp"
#include "host/control_api/control_api.hpp"

namespace frontend {
namespace {

const ImVec4 kWarningColour(1.0f, 0.6f, 0.2f, 1.0f);
const ImVec4 kMissingDiskColour(1.0f, 0.4f, 0.4f, 1.0f);
constexpr const char* kEmptySlot = "—";
constexpr const char* kMissingPrefix = "missing: ";
constexpr int kPadControls = 26;
constexpr std::size_t kMappingBytes = 2048;

// Sizes are written for a 16-pixel font: at 24 pixels the factor is 1.5 and a width of 560 becomes
// 840.
float scale() {
    return ImGui::GetFontSize() / 16.0f;
}

bool file_exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

void warning_text(const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, kWarningColour);
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
}

// Must be called in the same ID scope as the OpenPopup call. draw_disk_row pushes the slot number
// around both, so the two floppy slots have separate popups under the one name "m3u".
void draw_playlist_popup(int slot) {
    if (!ImGui::BeginPopup("m3u")) return;
    const std::vector<LaunchEntry> entries = current_playlist();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::string item = "DISK " + std::to_string(i + 1) + ": " + entries[i].name;
        // The insert runs only in the frame of the click, and the slot's label changes only when
        // the host returns 0, so a failed insert keeps the old label.
        if (ImGui::MenuItem(item.c_str()) && mac_insert_fd(slot, entries[i].path.c_str()) == 0) {
            set_disk_slot_label(slot, entries[i].path);
        }
    }
    if (ImGui::MenuItem("OTHER FILE…")) ui_choose_disk(slot);
    ImGui::EndPopup();
}

void draw_disk_row(int slot) {
    ImGui::PushID(slot);
    const std::string label = disk_slot_label(slot);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(kSlotNames[slot]);
    ImGui::SameLine(9.0f * ImGui::GetFontSize());
    if (label.size() > 8 && label.starts_with(kMissingPrefix)) {
        ImGui::TextColored(kMissingDiskColour, "%s", label.c_str());
    } else {
        ImGui::TextUnformatted(label.empty() ? kEmptySlot : label.c_str());
    }
    // Places the buttons 10 font sizes left of the content's right edge, which is 160 pixels with
    // a 16-pixel font.
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 10.0f * ImGui::GetFontSize());
    // Slots 0 and 1 are the floppy drives of kSlotNames. Only they offer the playlist; the other
    // slots go straight to the file dialog.
    const bool floppy = slot < 2;
    if (floppy && !current_playlist().empty()) {
        if (ImGui::Button("CHOOSE…")) ImGui::OpenPopup("m3u");
        draw_playlist_popup(slot);
    } else if (ImGui::Button("CHOOSE…")) {
        ui_choose_disk(slot);
    }
    ImGui::SameLine();
    ImGui::BeginDisabled(label.empty());
    if (ImGui::Button(floppy ? "EJECT" : "REMOVE")) eject_disk_slot(slot);
    ImGui::EndDisabled();
    ImGui::PopID();
}

void draw_scsi_notes() {
    bool any_scsi = false;
    // Slots from 4 on are the SCSI ones in kSlotNames. A slot counts as used when its label is not
    // empty, so a label that says "missing: " counts as well.
    for (int slot = 4; slot < kDiskSlotCount; ++slot) any_scsi = any_scsi || !disk_slot_label(slot).empty();
    if (!any_scsi) return;
    // One note at most is shown. The ROM comes first, because the boot number is of no use until
    // the SCSI board has its ROM.
    if (!file_exists(app_data_dir() + "/scsiexrom.dat")) {
        warning_text(kScsiRomNote);
    } else if (app_settings().boot == -1) {
        warning_text(kBootNote);
    }
}

void draw_disks() {
    for (int slot = 0; slot < kDiskSlotCount; ++slot) draw_disk_row(slot);
    draw_scsi_notes();
}

// Rebuilds the choices from the host at each draw and finds the current one by comparing names.
// When no name matches, index 0 is shown as selected.
void draw_mapping_row(int control) {
    const char* current = mac_pad_binding_name(control);
    std::vector<Choice> choices;
    int selected = 0;
    const int32_t count = mac_pad_choice_count(control);
    for (int32_t i = 0; i < count; ++i) {
        const char* name = mac_pad_choice_name(control, i);
        choices.push_back({i, name ? name : ""});
        if (current && name && std::string(current) == name) selected = i;
    }
    // The combo's ID is made from its label alone, so the control number keeps rows apart whose
    // labels are equal or empty.
    ImGui::PushID(control);
    const char* label = mac_pad_control_name(control);
    if (draw_choice_combo(label ? label : "", &selected, choices)) {
        mac_pad_choose(control, selected);
        char text[kMappingBytes];
        // The whole mapping is read back as text and stored, not just the one choice. A negative
        // result leaves the stored mapping and the file as they were.
        if (mac_pad_get_mapping(text, sizeof text) >= 0) {
            app_settings().padMap = text;
            save_app_settings();
        }
    }
    ImGui::PopID();
}

void draw_controllers() {
    draw_controller_lines();
    draw_settings_section("CONTROLLERS");
    ImGui::TextDisabled("SELECT+START switches the mode.");
    draw_pad_mapping();
}

}  // namespace

void draw_controller_lines() {
    const int n = connected_pad_count();
    if (n == 0) {
        ImGui::TextDisabled("NONE — connect a game controller");
        return;
    }
    for (int i = 0; i < n; ++i) {
        const char* name = pad_display_name(i);
        if (i < 2) {
            ImGui::Text("PORT %d: %s", i + 1, name ? name : "");
        } else {
            ImGui::Text("NOT USED: %s", name ? name : "");
        }
    }
}

// The rows are built only while the tree node is open; TreePop belongs to the open case alone. A
// reset also empties the stored text, or settings.ini would keep the old mapping.
void draw_pad_mapping() {
    if (!ImGui::TreeNode("MAPPING…")) return;
    for (int control = 0; control < kPadControls; ++control) draw_mapping_row(control);
    if (ImGui::Button("RESET MAPPING")) {
        mac_pad_set_mapping(nullptr);
        app_settings().padMap.clear();
        save_app_settings();
    }
    ImGui::TreePop();
}

void draw_settings_window(bool* open) {
    const float s = scale();
    place_floating_window(40 * s, 40 * s, 560 * s, 720 * s);
    if (!ImGui::Begin(kSettingsWindowTitle, open, ImGuiWindowFlags_NoTitleBar)) {
        // ImGui needs End even when Begin returns false, as it does for a collapsed or fully
        // clipped window.
        ImGui::End();
        return;
    }
    const std::string& missing = missing_rom_name();
    if (!missing.empty()) {
        warning_text((missing + " is missing. Choose your X68000 ROM files.").c_str());
        roms_section();
        ImGui::Separator();
    }
    // Set after the ROM section on top, so that one keeps the default widths; the pop before End
    // closes it.
    ImGui::PushItemWidth(12.0f * ImGui::GetFontSize());
    if (ImGui::CollapsingHeader("SYSTEM", ImGuiTreeNodeFlags_DefaultOpen)) draw_settings_section("SYSTEM");
    if (ImGui::CollapsingHeader("DISKS", ImGuiTreeNodeFlags_DefaultOpen)) draw_disks();
    if (ImGui::CollapsingHeader("MIDI", ImGuiTreeNodeFlags_DefaultOpen))
        draw_settings_section("MIDI", draw_synth_status);
    if (ImGui::CollapsingHeader("CONTROLLERS", ImGuiTreeNodeFlags_DefaultOpen)) draw_controllers();
    // Skipped while a ROM is missing, since the same section has then been drawn above and its
    // widgets would appear twice.
    if (missing.empty() && ImGui::CollapsingHeader("ROMS", ImGuiTreeNodeFlags_DefaultOpen)) roms_section();
    ImGui::PopItemWidth();
    ImGui::End();
}

}  // namespace frontend
