#pragma once
// The file-open dialog: one request at a time, taken up by the main loop between frames, shown as a file
// browser inside the overlay (folders first, then files, each sorted; arrow keys, Enter and a pad's buttons move
// through it), and a callback that always receives the chosen paths: empty when the user cancels.

#include <functional>
#include <string>
#include <vector>

namespace frontend {

using FileDialogCallback = std::function<void(const std::vector<std::string>& paths)>;

inline constexpr const char* kFileBrowserTitle = "Tavro OPEN";

// Queued, or dropped (its callback destroyed uncalled) while one is pending or open.
void request_file_dialog(bool multi_select, FileDialogCallback callback);
// Opens the queued request's browser; returns at once while one is open.
void run_pending_file_dialog();
bool file_dialog_pending();
bool file_dialog_open();
// Draws the open browser; from the overlay, every frame.
void draw_file_dialog();

// What the browser shows and does, apart from drawing.
struct BrowserEntry {
    std::string name;
    bool folder = false;
};
// The folder's entries: folders first, then files, each in byte order; names beginning with "." left out.
std::vector<BrowserEntry> list_browser_folder(const std::string& folder);
void set_browser_folder(const std::string& folder);
const std::string& browser_folder();
// A folder entry opens it; a file entry toggles its choice (in single choice it replaces the choice).
void browser_activate(const std::string& name);
// A double-click: a folder entry opens it; a file entry is chosen and the dialog ends with the choice.
void browser_double_click(const std::string& name);
void browser_up();
// Ends the dialog with the chosen files (cancel: none) and calls the callback.
void browser_finish(bool cancelled);
const std::vector<std::string>& browser_chosen();

}  // namespace frontend
