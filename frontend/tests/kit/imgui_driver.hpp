#pragma once
// Dear ImGui without a renderer for tests of the overlay's logic: a context with a built font atlas and a
// display of fixed size, frames run around a draw function, and a pointer that finds a widget by its identifier
// (by hovering over the window until Dear ImGui reports it) and clicks it.

#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <optional>
#include <string>

namespace frontend::test {

class ImGuiDriver {
public:
    // load_fonts, when given, adds the atlas's fonts before it is built (else Dear ImGui's own font).
    explicit ImGuiDriver(std::function<void()> draw, float width = 1280, float height = 800,
                         const std::function<void()>& load_fonts = {})
        : draw_(std::move(draw)) {
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(width, height);
        if (load_fonts) load_fonts();
        unsigned char* pixels = nullptr;
        int w = 0;
        int h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    }
    ~ImGuiDriver() { ImGui::DestroyContext(context_); }
    ImGuiDriver(const ImGuiDriver&) = delete;
    ImGuiDriver& operator=(const ImGuiDriver&) = delete;

    void frame() {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        draw_();
        ImGui::Render();
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) frame();
    }

    // A press and a release of the button at the point, over two frames.
    void click(ImVec2 at, int button = 0) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        frame();
        io.MouseDown[button] = true;
        frame();
        io.MouseDown[button] = false;
        frame();
    }

    ImGuiWindow* window(const std::string& name) const { return ImGui::FindWindowByName(name.c_str()); }

    // The identifier of a widget drawn directly in the window under the label (or "##" hidden identifier).
    static ImGuiID id_in(ImGuiWindow* window, const std::string& label, std::optional<int> pushed = std::nullopt) {
        ImGuiID seed = window->ID;
        if (pushed) seed = ImHashData(&*pushed, sizeof(int), seed);
        return ImHashStr(label.c_str(), 0, seed);
    }

    // A point over the widget, found by moving the pointer across the window; nullopt when none hovers it.
    std::optional<ImVec2> find(const std::string& window_name, ImGuiID id) {
        ImGuiWindow* w = window(window_name);
        if (!w) return std::nullopt;
        const ImRect r = w->Rect();
        ImGuiIO& io = ImGui::GetIO();
        for (float y = r.Min.y + 2; y < r.Max.y; y += 5) {
            for (float x = r.Min.x + 4; x < r.Max.x; x += 12) {
                io.MousePos = ImVec2(x, y);
                frame();
                if (ImGui::GetCurrentContext()->HoveredIdPreviousFrame == id) return io.MousePos;
            }
        }
        return std::nullopt;
    }

    // Finds and clicks the widget; false when it is not there.
    bool click_item(const std::string& window_name, ImGuiID id) {
        std::optional<ImVec2> at = find(window_name, id);
        if (!at) return false;
        click(*at);
        return true;
    }

    // The name of the innermost open popup window ("##Popup_..." or "##Combo_..."), empty when none is open.
    static std::string top_popup_name() {
        ImGuiContext& g = *ImGui::GetCurrentContext();
        if (g.OpenPopupStack.empty() || !g.OpenPopupStack.back().Window) return {};
        return g.OpenPopupStack.back().Window->Name;
    }

    // Every text that the window being drawn renders after this call, a line per row; read before its End, which
    // ends the log.
    static void start_text_log() { ImGui::LogToBuffer(); }
    static std::string logged_text() { return ImGui::GetCurrentContext()->LogBuffer.c_str(); }

    // True when the window was drawn in the last frame.
    static bool window_shows(ImGuiWindow* window) { return window && window->Active; }

private:
    std::function<void()> draw_;
    ImGuiContext* context_ = nullptr;
};

}  // namespace frontend::test
