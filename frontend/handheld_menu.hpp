#pragma once
// The controller-navigated menu of handheld mode: a full-screen window of large rows in pages that open from one
// another, moved through with UP and DOWN, A to accept and B to go back; the routing of pad buttons between the
// menu, the on-screen keyboard, the update dialog and the emulated joystick; and the page cache. UI thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace frontend {

inline constexpr int32_t kMenuButton = 26;

struct Row {
    std::string label;
    std::string value_text;
    uint8_t opens_page = 0;
    std::string heading;  // " ": an empty spacer line
};

struct Entry {
    std::string label;
    std::string value_text;
    uint8_t opens_page = 0;
    std::string heading;
    std::function<std::vector<Entry>()> subpage;
    std::function<void()> on_accept;
    uint8_t back_after = 0;
};

using Path = std::vector<int32_t>;

struct HandheldNav {
    bool closable = true;
    std::function<std::vector<Row>(const Path&)> rows_of;
    std::function<void(const Path&, int32_t)> activate;
    bool open = false;
    Path path;
    int32_t cursor = 0;

    void set_open(bool on);
    // 0 up, 1 down, 2 accept, 3 back.
    void navigate(int32_t step);
};

HandheldNav& nav();
std::map<Path, std::vector<Entry>>& page_cache();
const std::vector<Entry>& page_for(const Path& path);
std::vector<Row> page_rows(const Path& path);
void activate_entry(const Path& path, int32_t index);
void toggle_handheld_menu();
// True when the button change was used by the menu, the keyboard or the update dialog.
bool handheld_pad_button(int32_t button, bool pressed);
void draw_handheld_menu();
bool handheld_menu_open();
bool handheld_takes_pad_input();
// The menu's title for the page shown: "Settings" on the root page, else the label of the row that opened it.
std::string handheld_menu_title();

}  // namespace frontend
