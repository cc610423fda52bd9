/*
 * Draws the update dialog from the state kept by the update check and reports its closing back
 * there. Polling comes first, so a result that has just arrived is shown in the same frame. The
 * handheld form has larger print, shows the page address as text in place of the button that opens
 * it, and also closes by key.
 */
#include "frontend/update_dialog.hpp"

#include <imgui.h>

#include <algorithm>

#include "frontend/update_check.hpp"
#include "platform/open_url.hpp"
#include "platform/overlay_context.hpp"

namespace frontend {

void draw_update_dialog(Settings& settings, bool handheld) {
    poll_update_fetch(settings);
    const UpdateDialog& d = update_dialog();
    if (!d.open) return;
    const bool japanese = ui_language_is_japanese();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // The pivot of 0.5 puts the window's middle on the viewport's middle, whatever size the text
    // gives it.
    ImGui::SetNextWindowPos(
        ImVec2(viewport->Pos.x + viewport->Size.x * 0.5f, viewport->Pos.y + viewport->Size.y * 0.5f), ImGuiCond_Always,
        ImVec2(0.5f, 0.5f));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings;
    if (handheld) ImGui::PushFont(platform::large_print_font());
    if (ImGui::Begin(kUpdateDialogTitle, nullptr, flags)) {
        // Aims at 1/24 of the viewport height but no less than 14: 800 high gives about 33, while
        // 240 high would give 10 and is raised to 14.
        if (handheld) ImGui::SetWindowFontScale(std::max(viewport->Size.y / 24.0f, 14.0f) / ImGui::GetFontSize());
        ImGui::PushTextWrapPos(0.8f * viewport->Size.x);
        ImGui::TextUnformatted(d.message.c_str());
        if (handheld && d.update_available) ImGui::TextUnformatted(d.page_address.c_str());
        ImGui::PopTextWrapPos();
        ImGui::Spacing();
        bool close = false;
        if (!handheld && d.update_available) {
            if (ImGui::Button(japanese ? "ダウンロードのページを開く" : "Open the download page")) {
                platform::open_url(d.page_address);
                close = true;
            }
            ImGui::SameLine();
        }
        if (ImGui::Button(japanese ? "閉じる" : "Close")) close = true;
        // The false turns off key repeat, so a held key counts once.
        if (handheld && (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
                         ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false))) {
            close = true;
        }
        // Opening the page also counts as dismissing: either way the offered version is
        // remembered.
        if (close) dismiss_update(settings);
    }
    // ImGui requires End even when Begin returned false.
    ImGui::End();
    if (handheld) ImGui::PopFont();
}

}  // namespace frontend
