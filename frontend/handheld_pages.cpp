/*
 * Builds the menu's pages as lists of Entry from live state: settings items, drives, pad mapping
 * and ROM files. Row texts are read when a page is built, while the page behind a row is a stored
 * closure that reads state again when it runs. root() strings its rows together through
 * RootBuilder, item_entry() picks the row's shape from the item kind, and choices, sliders and pad
 * bindings all end in choice_list(). Accepted changes go out through the item's setter or the
 * mac_pad calls.
 */
#include "frontend/handheld_pages.hpp"

#include <sys/stat.h>

#include <ctime>

#include "frontend/app.hpp"
#include "frontend/app_data_dir.hpp"
#include "frontend/app_settings.hpp"
#include "frontend/disk_image_pages.hpp"
#include "frontend/file_launch.hpp"
#include "frontend/onscreen_keyboard.hpp"
#include "frontend/overlay.hpp"
#include "frontend/settings_window.hpp"
#include "frontend/update_check.hpp"
#include "host/control_api/control_api.hpp"

namespace frontend {
namespace {

constexpr const char* kSections[] = {"SYSTEM", "MIDI", "CONTROLLERS"};
constexpr const char* kSystemRoms[] = {"iplrom.dat", "cgrom.dat", "scsiexrom.dat"};
constexpr const char* kModuleFolders[] = {"sc55", "sc88pro", "cm64", "mu2000", "fluidsynth"};
constexpr int32_t kPadControls = 26;
constexpr std::size_t kMappingBytes = 2048;
constexpr const char* kEmptySlot = "—";
constexpr const char* kChosenMark = "✓";

// A heading waits for the next row added to the root page.
class RootBuilder {
public:
    void heading(std::string text) { pending_ = std::move(text); }
    void add(Entry entry) {
        // With nothing pending the entry keeps its own heading, which is how the ROMS heading from
        // roms_list() gets through. Two headings set in a row leave only the later one.
        if (!pending_.empty()) {
            entry.heading = std::move(pending_);
            // A moved-from string has an unspecified value; without the clear, the next row could
            // get a heading too.
            pending_.clear();
        }
        page_.push_back(std::move(entry));
    }
    std::vector<Entry> take() { return std::move(page_); }

private:
    std::string pending_;
    std::vector<Entry> page_;
};

Entry text_entry(std::string label, std::string value = {}) {
    Entry e;
    e.label = std::move(label);
    e.value_text = std::move(value);
    return e;
}

Entry page_entry(std::string label, std::string value, std::function<std::vector<Entry>()> subpage) {
    Entry e = text_entry(std::move(label), std::move(value));
    e.opens_page = 1;
    e.subpage = std::move(subpage);
    return e;
}

Entry action_entry(std::string label, std::string value, std::function<void()> on_accept) {
    Entry e = text_entry(std::move(label), std::move(value));
    e.on_accept = std::move(on_accept);
    return e;
}

std::string slider_text(int value, const std::string& unit) {
    return unit.empty() ? std::to_string(value) : std::to_string(value) + " " + unit;
}

// No match gives an empty string, and among duplicate values the last label wins.
std::string choice_label(const std::vector<Choice>& choices, int value) {
    std::string label;
    for (const Choice& c : choices) {
        if (c.value == value) label = c.label;
    }
    return label;
}

void add_drive_rows(RootBuilder& page) {
    page.heading("DISKS");
    for (int slot = 0; slot < kDiskSlotCount; ++slot) {
        const std::string label = disk_slot_label(slot);
        // The closure outlives this loop, so it holds its own copy of slot.
        page.add(page_entry(kSlotNames[slot], label.empty() ? kEmptySlot : label, [slot] { return disk_files(slot); }));
    }
}

Entry screen_keyboard_entry() {
    return action_entry("SCREEN KEYBOARD", osk_is_open() ? "SHOWN" : "", [] {
        // Accepting opens the keyboard even when the row already says SHOWN; a menu that is not
        // closable stays open.
        osk_set_open(true);
        if (nav().closable) nav().set_open(false);
    });
}

bool status_readable(const std::string& path) {
    // Tells only that the path can be looked up: the file is not opened, and a directory counts
    // too.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

void save_mapping() {
    char text[kMappingBytes];
    // A negative result leaves the saved mapping as it was.
    if (mac_pad_get_mapping(text, sizeof text) < 0) return;
    app_settings().padMap = text;
    save_app_settings();
}

}  // namespace

std::vector<Entry> root() {
    RootBuilder page;
    // Read once so that both tests below agree and the ROM rows appear exactly once: at the top
    // when a ROM is missing, otherwise after the sections.
    const bool rom_missing = !missing_rom_name().empty();
    if (rom_missing) {
        for (Entry& e : roms_list()) page.add(std::move(e));
    }
    for (const char* section : kSections) {
        const std::string name = section;
        if (name == "MIDI") {
            // Added before a new heading is set, so this row still belongs to SYSTEM, and the
            // drives come ahead of the MIDI heading.
            page.add(screen_keyboard_entry());
            add_drive_rows(page);
        }
        page.heading(name);
        for (const Item& item : settings_menu_items()) {
            if (item.section == name) page.add(item_entry(item, ""));
        }
        if (name == "MIDI") {
            page.add(action_entry("SYNTH PANEL", synth_panel_visible() ? "ON" : "OFF",
                                  [] { synth_panel_visible() = !synth_panel_visible(); }));
        }
        if (name == "CONTROLLERS") page.add(page_entry("MAPPING", "", mapping_list));
    }
    if (!rom_missing) {
        for (Entry& e : roms_list()) page.add(std::move(e));
    }
    page.heading(" ");
    page.add(
        action_entry("CHECK FOR UPDATES", "", [] { check_updates_now(static_cast<int64_t>(std::time(nullptr))); }));
    page.add(action_entry("QUIT", "", request_quit));
    return page.take();
}

Entry item_entry(const Item& item, const std::string& heading) {
    Entry e = text_entry(item.label);
    e.heading = heading;
    // The closures below copy item, because they can run after the caller's reference is gone.
    switch (item.kind) {
        case ItemKind::Action:
            e.on_accept = [item] { item.set(0); };
            break;
        case ItemKind::Choices:
            e.value_text = choice_label(item.choices ? item.choices() : std::vector<Choice>{}, item.get());
            e.opens_page = 1;
            // Choices and current value are fetched again when the list is built, so its mark does
            // not rest on the text of this row.
            e.subpage = [item] {
                return choice_list(item.choices ? item.choices() : std::vector<Choice>{}, item.get(), item.set);
            };
            break;
        case ItemKind::Toggle: {
            const int v = item.get();
            e.value_text = v != 0 ? "ON" : "OFF";
            // v is the value from when the row was built, so accepting sets the opposite of what
            // the row shows: 0 after ON, 1 after OFF.
            e.on_accept = [item, v] { item.set(v == 0 ? 1 : 0); };
            break;
        }
        case ItemKind::Slider:
            e.value_text = slider_text(item.get(), item.unit);
            e.opens_page = 1;
            e.subpage = [item] { return slider_page(item); };
            break;
    }
    return e;
}

std::vector<Entry> choice_list(const std::vector<Choice>& choices, int32_t current, std::function<void(int32_t)> set) {
    std::vector<Entry> page;
    for (const Choice& c : choices) {
        Entry e = action_entry(c.label, c.value == current ? kChosenMark : "", [set, value = c.value] { set(value); });
        e.back_after = 1;
        page.push_back(std::move(e));
    }
    return page;
}

std::vector<Entry> slider_page(const Item& item) {
    std::vector<Choice> choices;
    // Counts down so that the highest value is the top row: min 0 and max 3 give 3, 2, 1, 0. A max
    // below min gives an empty page.
    for (int v = item.max; v >= item.min; --v) choices.push_back({v, slider_text(v, item.unit)});
    return choice_list(choices, item.get(), item.set);
}

std::vector<Entry> mapping_list() {
    std::vector<Entry> page;
    for (int32_t c = 0; c < kPadControls; ++c) {
        const char* name = mac_pad_control_name(c);
        const char* binding = mac_pad_binding_name(c);
        page.push_back(page_entry(name ? name : "", binding ? binding : "", [c] { return binding_choices_page(c); }));
    }
    page.push_back(action_entry("RESET MAPPING", "", [] {
        mac_pad_set_mapping(nullptr);
        // The stored text is emptied as well, or the old mapping would stay in the settings.
        app_settings().padMap.clear();
        save_app_settings();
    }));
    return page;
}

std::vector<Entry> binding_choices_page(int32_t control) {
    std::vector<Choice> choices;
    const char* binding = mac_pad_binding_name(control);
    int32_t current = 0;
    const int32_t count = mac_pad_choice_count(control);
    for (int32_t i = 0; i < count; ++i) {
        const char* name = mac_pad_choice_name(control, i);
        choices.push_back({i, name ? name : ""});
        // The current choice is found by comparing names; when none matches, index 0 keeps the
        // mark.
        if (binding && name && std::string(binding) == name) current = i;
    }
    return choice_list(choices, current, [control](int32_t i) {
        mac_pad_choose(control, i);
        // Must follow mac_pad_choose(), since save_mapping() reads the whole mapping back and
        // would otherwise store the one before this choice.
        save_mapping();
    });
}

std::vector<Entry> roms_list() {
    std::vector<Entry> page;
    const std::string data = app_data_dir();
    for (const char* name : kSystemRoms) {
        Entry e = text_entry(name, status_readable(data + "/" + name) ? "OK" : "NONE");
        if (page.empty()) e.heading = "ROMS";
        roms_list_add(page, std::move(e), name, data);
    }
    for (const char* folder : kModuleFolders) {
        const int k = count_rom_files(folder);
        // A count of 1 gives "1 FILE", 3 gives "3 FILES", and zero or less gives "NONE".
        std::string value = k > 0 ? std::to_string(k) + " FILE" + (k == 1 ? "" : "S") : "NONE";
        roms_list_add(page, text_entry(std::string(folder) + "/", value), std::string(folder) + " files",
                      data + "/" + folder);
    }
    page.push_back(text_entry("Put ROM files in " + data +
                              "/ (iplrom.dat, cgrom.dat), MIDI ROMs in its sc55/, sc88pro/, cm64/, mu2000/ folders. "
                              "Then QUIT and start again."));
    return page;
}

void roms_list_add(std::vector<Entry>& page, Entry entry, const std::string& name, const std::string& folder) {
    // The text is put together now and owned by the closure. For the sc55 row it reads "Put sc55
    // files in", then the data directory and "/sc55/, then QUIT and start again."
    entry.on_accept = [text = "Put " + name + " in " + folder + "/, then QUIT and start again."] { show_notice(text); };
    page.push_back(std::move(entry));
}

}  // namespace frontend
