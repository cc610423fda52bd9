/*
 * Draws and drives a full-screen settings menu for a game pad. handheld_pad_button sorts each
 * button event between the update dialog, the on-screen keyboard, the menu and the machine, and
 * HandheldNav moves a cursor through pages. A page is named by its Path, the row indices that lead
 * to it from the root, and page_for builds it on demand into a cache. That cache is emptied on
 * each press in the menu and after each action, so rows show current values. draw_handheld_menu
 * runs per frame and also decides whether the menu may be closed.
 */
#include "frontend/handheld_menu.hpp"

#include <imgui.h>

#include <algorithm>

#include "frontend/app_settings.hpp"
#include "frontend/handheld_pages.hpp"
#include "frontend/onscreen_keyboard.hpp"
#include "frontend/overlay.hpp"
#include "frontend/update_check.hpp"
#include "host/control_api/control_api.hpp"
#include "platform/overlay_context.hpp"

namespace frontend {
namespace {

enum PadControl : int32_t { kUp = 0, kDown = 1, kA = 4, kB = 5, kL1 = 8, kSelect = 14, kStart = 15 };

constexpr ImU32 kRowColour = IM_COL32(44, 44, 46, 255);
constexpr ImU32 kCursorRowColour = IM_COL32(40, 90, 200, 255);
constexpr ImU32 kValueColour = IM_COL32(160, 160, 165, 255);
constexpr ImU32 kCursorValueColour = IM_COL32(255, 255, 255, 255);
const ImVec4 kDoneColour(0.35f, 0.6f, 1.0f, 1.0f);
constexpr const char* kOpensPageMark = "  ›";
constexpr const char* kDone = "DONE (B)";

// Which of the two chord buttons are down, followed across events so that they can be pressed in
// either order.
struct HeldButtons {
    bool select = false;
    bool start = false;
};

HeldButtons& held() {
    static HeldButtons h;
    return h;
}

// The path must not be empty: the root has no parent.
Path parent_of(const Path& path) {
    return Path(path.begin(), path.end() - 1);
}

ImU32 text_colour(ImGuiCol which) {
    return ImGui::GetColorU32(which);
}

// The label, clipped before the value, or wrapped in smaller print when there is no value and it is too long.
void draw_row(ImDrawList* list, ImFont* font, const Row& row, bool under_cursor, float w, float width) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    // All sizes are multiples of the print size w, here 1.6 of it for a row.
    const float height = 1.6f * w;
    list->AddRectFilled(p, ImVec2(p.x + width, p.y + height), under_cursor ? kCursorRowColour : kRowColour, 0.25f * w);
    std::string value = row.value_text;
    if (row.opens_page) value += kOpensPageMark;
    const ImVec2 text_at(p.x + 0.5f * w, p.y + 0.3f * w);
    const float label_width = font->CalcTextSizeA(w, FLT_MAX, 0, row.label.c_str()).x;
    float used = height;
    // The text has a margin of half w on either side, so a label wider than width - w does not fit
    // on one line.
    if (value.empty() && label_width > width - w) {
        const float small = 0.7f * w;
        const float wrap = width - w;
        const ImVec2 wrapped = font->CalcTextSizeA(small, FLT_MAX, wrap, row.label.c_str());
        list->AddText(font, small, text_at, text_colour(ImGuiCol_Text), row.label.c_str(), nullptr, wrap);
        used = std::max(height, wrapped.y + 0.6f * w);
    } else {
        const float value_width = font->CalcTextSizeA(w, FLT_MAX, 0, value.c_str()).x;
        // The label is cut half w before the value begins, so the two never touch.
        const ImVec4 clip(p.x, p.y, p.x + width - value_width - w, p.y + height);
        list->AddText(font, w, text_at, text_colour(ImGuiCol_Text), row.label.c_str(), nullptr, 0, &clip);
        list->AddText(font, w, ImVec2(p.x + width - 0.5f * w - value_width, p.y + 0.3f * w),
                      under_cursor ? kCursorValueColour : kValueColour, value.c_str());
    }
    // Draw-list calls do not move ImGui's layout, so a Dummy claims the row's space.
    // SetScrollHereY centres the item before it and so must come ahead of the gap.
    ImGui::Dummy(ImVec2(width, used));
    if (under_cursor) ImGui::SetScrollHereY(0.5f);
    ImGui::Dummy(ImVec2(0, 0.15f * w));
}

void draw_title(ImDrawList* list, ImFont* font, float w, float viewport_width) {
    HandheldNav& n = nav();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const ImVec2 window = ImGui::GetWindowPos();
    if (!n.path.empty()) list->AddText(font, w, p, text_colour(ImGuiCol_TextDisabled), "‹ B");
    const std::string title = handheld_menu_title();
    const float title_width = font->CalcTextSizeA(w, FLT_MAX, 0, title.c_str()).x;
    list->AddText(font, w, ImVec2(window.x + (viewport_width - title_width) / 2, p.y), text_colour(ImGuiCol_Text),
                  title.c_str());
    if (n.path.empty() && n.closable) {
        const float done_width = font->CalcTextSizeA(w, FLT_MAX, 0, kDone).x;
        list->AddText(font, w, ImVec2(window.x + viewport_width - w - done_width, p.y),
                      ImGui::ColorConvertFloat4ToU32(kDoneColour), kDone);
    }
    ImGui::Dummy(ImVec2(0, w * 1.2f));
}

void draw_rows(float w) {
    HandheldNav& n = nav();
    ImDrawList* list = ImGui::GetWindowDrawList();
    ImFont* font = platform::large_print_font();
    const std::vector<Row> rows = n.rows_of(n.path);
    const float width = ImGui::GetContentRegionAvail().x;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        if (!row.heading.empty()) {
            ImGui::Dummy(ImVec2(0, 0.3f * w));
            const ImVec2 at = ImGui::GetCursorScreenPos();
            // A heading of one space leaves the gap of a heading without any text.
            const std::string heading = row.heading == " " ? std::string() : row.heading;
            list->AddText(font, 0.7f * w, at, text_colour(ImGuiCol_TextDisabled), heading.c_str());
            ImGui::Dummy(ImVec2(0, 0.7f * w * 1.2f));
        }
        draw_row(list, font, row, static_cast<int32_t>(i) == n.cursor, w, width);
    }
}

void draw_menu_window() {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // A twentieth of the screen height, but at least 14: a height of 720 gives 36, while 240 would
    // give 12 and is raised to 14.
    const float w = std::max(viewport->Size.y / 20.0f, 14.0f);
    ImGui::SetNextWindowPos(viewport->Pos, ImGuiCond_Always, ImVec2(0, 0));
    ImGui::SetNextWindowSize(viewport->Size, ImGuiCond_Always);
    ImGui::SetNextWindowBgAlpha(0.85f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(w, 0.5f * w));
    // ImGui's own navigation is kept out of this window, as the cursor belongs to HandheldNav.
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                                   ImGuiWindowFlags_NoNavInputs | ImGuiWindowFlags_NoNavFocus;
    if (ImGui::Begin("##handheld", nullptr, flags)) {
        draw_title(ImGui::GetWindowDrawList(), platform::large_print_font(), w, viewport->Size.x);
        ImGui::Separator();
        if (ImGui::BeginChild("##rows", ImVec2(0, 0), false,
                              ImGuiWindowFlags_NoNavInputs | ImGuiWindowFlags_NoNavFocus)) {
            draw_rows(w);
        }
        ImGui::EndChild();
    }
    ImGui::End();
    ImGui::PopStyleVar();
}

}  // namespace

// Opening and closing both go back to the root page with the cursor on its first row.
void HandheldNav::set_open(bool on) {
    open = on;
    path.clear();
    cursor = 0;
}

// Steps are 0 up, 1 down, 2 accept and 3 back. Up and down wrap round: with 5 rows, up from row 0
// gives (0 + 5 - 1) % 5 = 4. An empty page is left out, since the remainder by zero is undefined.
void HandheldNav::navigate(int32_t step) {
    if (!open) return;
    const int32_t n = static_cast<int32_t>(rows_of(path).size());
    switch (step) {
        case 0:
            if (n > 0) cursor = (cursor + n - 1) % n;
            break;
        case 1:
            if (n > 0) cursor = (cursor + 1) % n;
            break;
        case 2:
            // The page may have become shorter since the cursor was placed.
            if (cursor < n) {
                if (rows_of(path)[static_cast<std::size_t>(cursor)].opens_page == 1) {
                    path.push_back(cursor);
                    cursor = 0;
                } else {
                    activate(path, cursor);
                }
            }
            break;
        case 3:
            if (!path.empty()) {
                // Going back puts the cursor on the row that opened the page, which is the last
                // index of the path.
                cursor = path.back();
                path.pop_back();
            } else if (closable) {
                open = false;
            }
            break;
        default:
            break;
    }
}

HandheldNav& nav() {
    static HandheldNav instance{true, page_rows, activate_entry, false, {}, 0};
    return instance;
}

std::map<Path, std::vector<Entry>>& page_cache() {
    static std::map<Path, std::vector<Entry>> cache;
    return cache;
}

// Builds missing ancestors first: for {2, 0} the root, then the page of its row 2, then that of
// row 0 there. The reference holds until the cache is cleared, because inserting into a std::map
// does not move its other elements.
const std::vector<Entry>& page_for(const Path& path) {
    static const std::vector<Entry> empty;
    auto found = page_cache().find(path);
    if (found != page_cache().end()) return found->second;
    if (path.empty()) return page_cache()[path] = root();
    const std::vector<Entry>& parent = page_for(parent_of(path));
    const int32_t i = path.back();
    // An index that no longer fits, or a row without a page, gives the shared empty page, which is
    // not cached.
    if (i < 0 || i >= static_cast<int32_t>(parent.size()) || !parent[static_cast<std::size_t>(i)].subpage) return empty;
    std::vector<Entry> page = parent[static_cast<std::size_t>(i)].subpage();
    return page_cache()[path] = std::move(page);
}

std::vector<Row> page_rows(const Path& path) {
    std::vector<Row> rows;
    for (const Entry& e : page_for(path)) rows.push_back(Row{e.label, e.value_text, e.opens_page, e.heading});
    return rows;
}

void activate_entry(const Path& path, int32_t index) {
    const std::vector<Entry>& page = page_for(path);
    if (index < 0 || index >= static_cast<int32_t>(page.size())) return;
    // A copy: the action may clear the cache, and the page with it.
    const Entry entry = page[static_cast<std::size_t>(index)];
    if (!entry.on_accept) return;
    entry.on_accept();
    // The action may have changed what any page shows. The cache goes before the step back, so
    // that the step already sees fresh rows.
    page_cache().clear();
    if (entry.back_after == 1) nav().navigate(3);
}

void toggle_handheld_menu() {
    HandheldNav& n = nav();
    if (n.open) {
        if (n.closable) n.set_open(false);
        return;
    }
    // The open menu swallows button releases, so anything still held has to be let go now or it
    // would stay down in the machine.
    mac_pad_release_all();
    osk_release_pending();
    page_cache().clear();
    n.set_open(true);
}

// Returns true when the event was used up here and false when it is left for the machine. The
// order of the checks is the order of precedence.
bool handheld_pad_button(int32_t button, bool pressed) {
    HeldButtons& h = held();
    HandheldNav& n = nav();
    // A negative number names no button; it drops both held marks and releases the on-screen
    // keyboard's keys.
    if (button < 0) {
        h.select = h.start = false;
        osk_release_all();
        return true;
    }
    // Only presses stop here: a release must go on to the lines below, or Select or Start would
    // count as held after the dialog closes.
    if (pressed && update_dialog_open()) {
        if (button == kA || button == kB) dismiss_update(app_settings());
        return true;
    }
    // Noted before any branch can return, so the marks stay right while the menu or the keyboard
    // is open.
    if (button == kSelect) h.select = pressed;
    if (button == kStart) h.start = pressed;
    if (button == kMenuButton) {
        if (pressed) toggle_handheld_menu();
        return true;
    }
    if (button == kL1 && pressed && !n.open && h.select) {
        osk_set_open(!osk_is_open());
        return true;
    }
    if (!n.open && osk_is_open()) {
        // With the keyboard open, Select is kept from it, and so is Start while Select is down;
        // Start alone still goes to the keyboard. The chord opens the menu from here as well.
        if (button == kSelect || (button == kStart && pressed && h.select)) {
            if (pressed && h.start && h.select) toggle_handheld_menu();
            return true;
        }
        return osk_pad_input(button, pressed);
    }
    if (n.open) {
        if (!pressed) return true;
        // Settings may have changed since the last press, so the rows are built anew before the
        // cursor moves or an entry is accepted.
        page_cache().clear();
        if (button == kUp) n.navigate(0);
        if (button == kDown) n.navigate(1);
        if (button == kA) n.navigate(2);
        if (button == kB) n.navigate(3);
        return true;
    }
    if (pressed && ((button == kStart && h.select) || (button == kSelect && h.start))) {
        toggle_handheld_menu();
        return true;
    }
    return false;
}

void draw_handheld_menu() {
    HandheldNav& n = nav();
    // While a ROM is missing the menu cannot be closed, and it is opened if it was not; the next
    // frame without a missing ROM lets it close again.
    n.closable = missing_rom_name().empty();
    if (!n.closable && !n.open) {
        page_cache().clear();
        n.set_open(true);
    }
    draw_osk();
    if (n.open) draw_menu_window();
}

bool handheld_menu_open() {
    return nav().open;
}

bool handheld_takes_pad_input() {
    return update_dialog_open() || nav().open || osk_is_open();
}

std::string handheld_menu_title() {
    const Path& path = nav().path;
    if (path.empty()) return "Settings";
    // A page has no title of its own: it takes the label of the row that opened it, found in the
    // parent page, or none if that row is gone.
    const std::vector<Entry>& parent = page_for(parent_of(path));
    const int32_t i = path.back();
    if (i < 0 || i >= static_cast<int32_t>(parent.size())) return {};
    return parent[static_cast<std::size_t>(i)].label;
}

}  // namespace frontend
