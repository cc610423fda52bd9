#include "frontend/overlay.hpp"

#include <imgui.h>

#include "frontend/app_settings.hpp"

namespace frontend {
namespace {

const ImVec4 kWarningColour(1.0f, 0.6f, 0.2f, 1.0f);

struct OverlayState {
    std::string missing_rom;
    bool settings_open = false;
};

OverlayState& overlay() {
    static OverlayState state;
    return state;
}

void draw_settings_window() {
    OverlayState& s = overlay();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x + viewport->WorkSize.x * 0.5f, viewport->WorkPos.y + 40.0f),
                            ImGuiCond_FirstUseEver, ImVec2(0.5f, 0.0f));
    ImGui::SetNextWindowSize(ImVec2(viewport->WorkSize.x * 0.6f, 0.0f), ImGuiCond_FirstUseEver);
    if (ImGui::Begin(kSettingsWindowTitle, &s.settings_open, ImGuiWindowFlags_NoTitleBar)) {
        if (!s.missing_rom.empty()) {
            ImGui::PushStyleColor(ImGuiCol_Text, kWarningColour);
            ImGui::TextWrapped("%s is missing. Choose your X68000 ROM files.", s.missing_rom.c_str());
            ImGui::PopStyleColor();
        }
    }
    ImGui::End();
}

}  // namespace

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
}

void toggle_settings_window() {
    overlay().settings_open = !overlay().settings_open;
}

bool settings_window_open() {
    return overlay().settings_open;
}

void draw_overlay() {
    if (overlay().settings_open) draw_settings_window();
}

}  // namespace frontend
