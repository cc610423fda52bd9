/*
 * Runs a modal file browser on one shared Dialog state. request_file_dialog queues a request,
 * run_pending_file_dialog opens it on a start folder, and draw_file_dialog then draws it and turns
 * clicks and keys into calls of the browser functions. Whichever way the dialog ends,
 * browser_finish closes it and hands the paths to the callback. The browser functions work on the
 * state alone, without drawing.
 */
#include "frontend/file_dialog.hpp"

#include <imgui.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "host/platform_helpers.hpp"

namespace frontend {
namespace {

struct Dialog {
    bool pending = false;
    bool open = false;
    bool multi = false;
    FileDialogCallback callback;
    std::string folder;
    std::vector<BrowserEntry> entries;
    std::vector<std::string> chosen;  // full paths, in the order they were picked
    bool focus_list = false;
    // The last click opened a folder: the second click of a double-click lands on the new listing, not on
    // what the user pointed at.
    bool folder_opened_by_click = false;
};

Dialog& dialog() {
    static Dialog d;
    return d;
}

bool is_folder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The root is the one folder that already ends in a slash: "/" and "usr" give "/usr", not "//usr".
// Choices are compared as plain strings, so a file needs a single spelling.
std::string join(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// The folder of the last dialog if it still exists, else HOME, else the root.
std::string start_folder() {
    if (!dialog().folder.empty() && is_folder(dialog().folder)) return dialog().folder;
    const char* home = std::getenv("HOME");
    return home && is_folder(home) ? home : "/";
}

// Arrow keys, Enter and a pad move through the browser only while it is open; otherwise the keys belong to the
// machine.
constexpr ImGuiConfigFlags kBrowserNavigation = ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;

void set_navigation(bool on) {
    // Without an ImGui context there are no flags to set, and GetIO may not be called;
    // browser_finish comes through here too.
    if (!ImGui::GetCurrentContext()) return;
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags = on ? (io.ConfigFlags | kBrowserNavigation) : (io.ConfigFlags & ~kBrowserNavigation);
}

bool is_chosen(const std::string& path) {
    const std::vector<std::string>& c = dialog().chosen;
    return std::find(c.begin(), c.end(), path) != c.end();
}

// True when the path is a folder, which the browser now shows.
bool open_if_folder(const std::string& path) {
    if (!is_folder(path)) return false;
    set_browser_folder(path);
    return true;
}

// Adds the file to the choice; in single choice it replaces the choice.
void choose(const std::string& path) {
    Dialog& d = dialog();
    if (!d.multi) d.chosen.clear();
    d.chosen.push_back(path);
}

void draw_entries() {
    Dialog& d = dialog();
    // A copy, because a click on a folder replaces d.entries while this loop is still running over
    // the listing.
    const std::vector<BrowserEntry> entries = d.entries;
    for (const BrowserEntry& e : entries) {
        std::string shown = e.folder ? e.name + "/" : e.name;
        // Puts the keyboard focus on the first row once for each new listing. In an empty folder
        // the request stays set until a listing has a row.
        if (d.focus_list) {
            ImGui::SetKeyboardFocusHere();
            d.focus_list = false;
        }
        if (ImGui::Selectable(shown.c_str(), is_chosen(join(d.folder, e.name)),
                              ImGuiSelectableFlags_AllowDoubleClick)) {
            // With AllowDoubleClick the row reports both clicks of a double-click. The first goes
            // to browser_activate, the second to browser_double_click, unless the first one opened
            // a folder; exchange drops the mark, so it swallows one double-click only.
            if (!ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
                browser_activate(e.name);
                d.folder_opened_by_click = e.folder;
            } else if (!std::exchange(d.folder_opened_by_click, false)) {
                browser_double_click(e.name);
            }
        }
        // A double-click on a file has ended the dialog, so the remaining rows are not drawn.
        if (!d.open) return;
    }
}

void draw_buttons() {
    Dialog& d = dialog();
    if (ImGui::Button("UP")) browser_up();
    ImGui::SameLine();
    ImGui::BeginDisabled(d.chosen.empty());
    if (ImGui::Button("OPEN")) browser_finish(false);
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (ImGui::Button("CANCEL")) browser_finish(true);
}

}  // namespace

void request_file_dialog(bool multi_select, FileDialogCallback callback) {
    Dialog& d = dialog();
    if (d.pending || d.open) return;
    d.multi = multi_select;
    d.callback = std::move(callback);
    d.pending = true;
}

void run_pending_file_dialog() {
    Dialog& d = dialog();
    if (!d.pending || d.open) return;
    d.pending = false;
    d.open = true;
    d.chosen.clear();
    // The choice is emptied when a dialog opens, but the folder is not: start_folder reads the one
    // left by the last dialog.
    set_browser_folder(start_folder());
}

bool file_dialog_pending() {
    return dialog().pending;
}

bool file_dialog_open() {
    return dialog().open;
}

std::vector<BrowserEntry> list_browser_folder(const std::string& folder) {
    std::vector<BrowserEntry> entries;
    mac::DirListing* listing = mac::dir_open(folder.c_str());
    // A folder that cannot be opened is shown as an empty one.
    if (!listing) return entries;
    while (const char* name = mac::dir_next(listing)) {
        if (name[0] == '.') continue;
        entries.push_back(BrowserEntry{name, is_folder(join(folder, name))});
    }
    mac::dir_close(listing);
    std::sort(entries.begin(), entries.end(), [](const BrowserEntry& a, const BrowserEntry& b) {
        if (a.folder != b.folder) return a.folder;
        return a.name < b.name;
    });
    return entries;
}

// The choice is left alone, so in multiple choice files can be gathered from several folders.
void set_browser_folder(const std::string& folder) {
    Dialog& d = dialog();
    d.folder = folder;
    d.entries = list_browser_folder(folder);
    d.focus_list = true;
}

const std::string& browser_folder() {
    return dialog().folder;
}

void browser_activate(const std::string& name) {
    Dialog& d = dialog();
    const std::string path = join(d.folder, name);
    if (open_if_folder(path)) return;
    // Picking a chosen file again takes it back, in single choice too.
    auto found = std::find(d.chosen.begin(), d.chosen.end(), path);
    if (found != d.chosen.end()) {
        d.chosen.erase(found);
    } else {
        choose(path);
    }
}

void browser_double_click(const std::string& name) {
    const std::string path = join(dialog().folder, name);
    if (open_if_folder(path)) return;
    // Its first click picked it already, or took it back in multiple choice: chosen either way.
    if (!is_chosen(path)) choose(path);
    browser_finish(false);
}

void browser_up() {
    Dialog& d = dialog();
    std::size_t cut = d.folder.find_last_of('/');
    // "/home/user" is cut at 5 and gives "/home"; "/home" is cut at 0, where substr would leave an
    // empty path, so the root is named outright.
    set_browser_folder(cut == 0 || cut == std::string::npos ? "/" : d.folder.substr(0, cut));
}

void browser_finish(bool cancelled) {
    Dialog& d = dialog();
    // A second end of the same dialog does nothing, so the callback runs once even if CANCEL and
    // the window's close button come in the same frame.
    if (!d.open) return;
    std::vector<std::string> paths;
    // Copied before the choice is cleared; after a cancel the list stays empty, and the callback
    // still runs.
    if (!cancelled) paths = d.chosen;
    d.chosen.clear();
    d.open = false;
    set_navigation(false);
    // Taken out first, so that the callback may queue the next request.
    FileDialogCallback callback = std::move(d.callback);
    d.callback = nullptr;
    if (callback) callback(paths);
}

const std::vector<std::string>& browser_chosen() {
    return dialog().chosen;
}

void draw_file_dialog() {
    Dialog& d = dialog();
    if (!d.open) return;
    // Set again on each frame that the browser is open; browser_finish takes the flags away.
    set_navigation(true);
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(
        ImVec2(viewport->Pos.x + viewport->Size.x * 0.5f, viewport->Pos.y + viewport->Size.y * 0.5f), ImGuiCond_Always,
        ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(viewport->Size.x * 0.6f, viewport->Size.y * 0.7f), ImGuiCond_Always);
    ImGui::SetNextWindowFocus();
    // Opaque: the settings window behind it would show through the listing.
    ImGui::SetNextWindowBgAlpha(1.0f);
    bool keep = true;
    if (ImGui::Begin(kFileBrowserTitle, &keep, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
        ImGui::TextUnformatted(d.folder.c_str());
        if (ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows)) {
            if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Backspace))) browser_up();
            if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) keep = false;
        }
        draw_buttons();
        ImGui::Separator();
        // OPEN or CANCEL may just have ended the dialog, and then there is nothing left to list.
        if (d.open) {
            if (ImGui::BeginChild("##entries")) draw_entries();
            ImGui::EndChild();
        }
    }
    // ImGui wants End after every Begin, even one that returned false; EndChild above follows the
    // same rule.
    ImGui::End();
    if (!keep) browser_finish(true);
}

}  // namespace frontend
