/*
 * Builds the entries of the settings menu as data: each Item carries functions that list its
 * choices, read the current value and set a new one. The builders pick, flag and named bind an
 * entry to a field of the Settings record, and their setters store the value, apply it to the
 * running machine or host, and then call changed. The items hold pointers into that record, so it
 * must stay in place for as long as they are used.
 */
#include "frontend/settings_items.hpp"

#include "frontend/app_settings.hpp"
#include "frontend/settings_apply.hpp"
#include "host/control_api/control_api.hpp"
#include "host/emulation/emulation_thread.hpp"
#include "host/modules/module_host.hpp"
#include "host/modules/synth_kind.hpp"
#include "host/roms/rom_store.hpp"

namespace frontend {
namespace {

constexpr int32_t kMidiVolumeMinDb = -24;
constexpr int32_t kMidiVolumeMaxDb = 24;
// 0 must stay out of this list: it is the value of the NO WAIT choice added after the clocks.
constexpr int kCpuClocks[] = {10, 16, 25, 33, 50, 100, 200, 300};
constexpr int kLargestRamMb = 12;
constexpr int kScsiIds = 7;

// -1 is the STD choice and matches the default of Settings::boot; 0 to 6 are SCSI IDs.
std::vector<Choice> boot_choices() {
    std::vector<Choice> c{{-1, "STD"}};
    for (int id = 0; id < kScsiIds; ++id) c.push_back({id, "SCSI" + std::to_string(id)});
    return c;
}

std::vector<Choice> cpu_choices() {
    std::vector<Choice> c;
    for (int mhz : kCpuClocks) c.push_back({mhz, std::to_string(mhz) + "MHZ"});
    c.push_back({0, "NO WAIT"});
    return c;
}

std::vector<Choice> ram_choices() {
    std::vector<Choice> c{{0, "FROM SRAM"}};
    for (int mb = 1; mb <= kLargestRamMb; ++mb) c.push_back({mb, std::to_string(mb) + "MB"});
    return c;
}

// OFF always; a kind whose folder is missing only while it is the chosen one, marked as such.
std::vector<Choice> module_choices(const int32_t* midi) {
    std::vector<Choice> c;
    for (int32_t kind = 0; kind < mac::kSynthKindCount; ++kind) {
        bool present = mac::module_folder_exists(kind);
        // With kind 2 chosen and the folders of 2 and 3 missing, 2 is listed with the mark and 3
        // is left out. Keeping the chosen kind lets the menu still show the current value.
        if (kind != 0 && kind != *midi && !present) continue;
        std::string label = mac::module_display_name(kind);
        if (!present) label += " (NO ROM)";
        c.push_back({kind, label});
    }
    return c;
}

// Cards belong to a full CM-64 only.
int card_choice_count() {
    // With a count of 0 the card item offers just its NONE entry and reads as -1, though the
    // stored card name is kept.
    return mac::cm64_is_full_cm64() ? mac::cm64_card_count() : 0;
}

// These small wrappers give the host calls the plain function types that pick, flag and named
// take.
void apply_boot(int id) {
    mac_set_boot_device(id);
}
void apply_ram(int mb) {
    mac_set_ram_mb(mb);
}
void apply_fd_fast(int on) {
    mac::set_fd_fast(on);
}
void apply_fd_wait(int mode) {
    mac_set_fd_wait(mode);
}
void apply_layout(int jis) {
    mac_set_layout_jis(jis);
}
void apply_module(int kind) {
    mac::select_module(kind);
}
void apply_midi_volume(int db) {
    mac::set_midi_volume_db(db);
}
void apply_soundfont(int index) {
    mac::select_soundfont(index);
}
void apply_card(int index) {
    mac::select_cm64_card(index);
}
void apply_pad_mode(int mode) {
    mac_pad_set_mode(mode);
}
int soundfont_count() {
    return mac::soundfont_count();
}
const char* soundfont_name(int i) {
    return mac::soundfont_name(i);
}
const char* card_name(int i) {
    return mac::cm64_card_name(i);
}

}  // namespace

Item make_item(std::string section, std::string label, ItemKind kind, std::function<std::vector<Choice>()> choices,
               std::function<int()> get, std::function<void(int)> set) {
    // Items start without a range or unit; a slider has to fill them in afterwards.
    return Item{
        std::move(section), std::move(label), kind, std::move(choices), std::move(get), std::move(set), 0, 0, {}};
}

// An action has no value: reading gives 0, setting ignores its argument and runs fn. Nothing is
// stored, so no changed callback is involved.
Item action(std::string label, void (*fn)()) {
    return make_item(
        "SYSTEM", std::move(label), ItemKind::Action, nullptr, [] { return 0; }, [fn](int) { fn(); });
}

// The choices are copied into the item and stay fixed; an item whose list can vary has to replace
// the choices function, as the MIDI item does. The setter stores v without checking it against the
// list.
Item pick(std::string section, std::string label, std::vector<Choice> choices, int32_t* field, void (*apply)(int),
          Changed changed) {
    return make_item(
        std::move(section), std::move(label), ItemKind::Choices, [choices] { return choices; },
        [field] { return static_cast<int>(*field); },
        [field, apply, changed](int v) {
            *field = v;
            // The field is already updated at this point, and changed comes last, so a callback
            // that saves the record sees the new value.
            apply(v);
            changed();
        });
}

Item flag(std::string label, ItemKind kind, std::vector<Choice> choices, bool* field, void (*apply)(int),
          Changed changed) {
    std::function<std::vector<Choice>()> list;
    // Without choices the function stays empty, and calling an empty std::function throws, so test
    // it first.
    if (!choices.empty()) list = [choices] { return choices; };
    return make_item(
        "SYSTEM", std::move(label), kind, std::move(list), [field] { return *field ? 1 : 0; },
        [field, apply, changed](int v) {
            *field = v != 0;
            // Any value other than 0 is passed on as 1.
            apply(*field ? 1 : 0);
            changed();
        });
}

// Stores the chosen name and not its index, because an index can shift when the files behind the
// list change. If "b" is stored and the list goes from a, b to b, c, the item reads 0 where it
// read 1 before.
Item named(std::string label, std::string* name, int (*count)(), const char* (*name_at)(int), std::string empty_label,
           void (*select)(int), Changed changed) {
    auto choices = [count, name_at, empty_label] {
        std::vector<Choice> c{{-1, empty_label}};
        const int n = count();
        for (int i = 0; i < n; ++i) c.push_back({i, name_at(i) ? name_at(i) : ""});
        return c;
    };
    auto get = [name, count, name_at] {
        if (name->empty()) return -1;
        const int n = count();
        for (int i = 0; i < n; ++i) {
            const char* candidate = name_at(i);
            if (candidate && *name == candidate) return i;
        }
        // A stored name that is not in the list reads as -1, the empty_label entry; the name
        // itself stays until the user picks something.
        return -1;
    };
    auto set = [name, name_at, select, changed](int v) {
        // -1 stands for the empty_label entry: it clears the stored name and is passed on to
        // select.
        const char* chosen = v >= 0 ? name_at(v) : nullptr;
        *name = chosen ? chosen : "";
        select(v);
        changed();
    };
    return make_item("MIDI", std::move(label), ItemKind::Choices, choices, get, set);
}

std::vector<Item> settings_items(Settings& s, Changed changed) {
    std::vector<Item> items;
    items.push_back(action("RESET", mac_reset));
    items.push_back(action("NMI RESET", mac_nmi));
    items.push_back(pick("SYSTEM", "BOOT", boot_choices(), &s.boot, apply_boot, changed));
    items.push_back(pick("SYSTEM", "CPU", cpu_choices(), &s.cpu, apply_cpu_choice, changed));
    items.push_back(pick("SYSTEM", "RAM", ram_choices(), &s.ram, apply_ram, changed));
    items.push_back(flag("FD FAST", ItemKind::Toggle, {}, &s.fdFast, apply_fd_fast, changed));
    // The entries are in display order, not in order of value. The values are what fdWait stores,
    // so entries can be moved but not renumbered.
    items.push_back(
        pick("SYSTEM", "FD SPEED", {{0, "FAST"}, {2, "NO WAIT"}, {1, "REAL"}}, &s.fdWait, apply_fd_wait, changed));
    items.push_back(flag("KEYBOARD", ItemKind::Choices, {{1, "JIS"}, {0, "US"}}, &s.jis, apply_layout, changed));

    Item midi = pick("MIDI", "MIDI", {}, &s.midi, apply_module, changed);
    int32_t* chosen = &s.midi;
    // Rebuilt on each call, so a module folder that appears later is listed. The lambda copies the
    // pointer to s.midi, which stays valid after this function returns.
    midi.choices = [chosen] { return module_choices(chosen); };
    items.push_back(std::move(midi));

    Item volume = pick("MIDI", "MIDI VOL", {}, &s.midiVolume, apply_midi_volume, changed);
    // pick supplies just the get and set functions here; the slider uses the range of -24 to 24 in
    // place of a list.
    volume.kind = ItemKind::Slider;
    volume.choices = nullptr;
    volume.min = kMidiVolumeMinDb;
    volume.max = kMidiVolumeMaxDb;
    volume.unit = "DB";
    items.push_back(std::move(volume));

    items.push_back(
        named("SC55 WAVE", &s.sc55WavesName, soundfont_count, soundfont_name, "ROM", apply_soundfont, changed));
    items.push_back(named("CM64 CARD", &s.cm64CardName, card_choice_count, card_name, "NONE", apply_card, changed));
    items.push_back(
        pick("CONTROLLERS", "MODE", {{0, "JOYSTICK"}, {1, "KEYBOARD"}}, &s.padMode, apply_pad_mode, changed));
    return items;
}

const std::vector<Item>& settings_menu_items() {
    // Built once, on the first call. The getters read the record each time, so later changes to
    // its fields show without rebuilding the list.
    static const std::vector<Item> items = settings_items(app_settings(), save_app_settings);
    return items;
}

}  // namespace frontend
