/*
 * Turns files into disks of the machine and keeps the slots' settings and labels in step with it.
 * A launch goes from launch_file through make_launch_plan, which reads a playlist if there is one
 * and assigns drives, to the machine call and then to the labels. Single slots are changed by
 * insert_disk_file and eject_disk_slot, which also save the settings. Machine calls go through the
 * replaceable table in media(). An image can still be refused after a call has succeeded, so
 * report_refused_images has to be polled.
 */
#include "frontend/file_launch.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "frontend/app.hpp"
#include "frontend/app_settings.hpp"
#include "frontend/file_dialog.hpp"
#include "frontend/overlay.hpp"
#include "frontend/settings_apply.hpp"
#include "host/control_api/control_api.hpp"
#include "host/media/playlist.hpp"
#include "host/media/playlist_entry.hpp"

namespace frontend {
namespace {

// A playlist is a short text; anything longer is not one.
constexpr std::size_t kMaxPlaylistBytes = 1 << 20;

MediaControl& media() {
    static MediaControl control = default_media_control();
    return control;
}

std::string failure_text(const std::string& path) {
    return "Cannot use " + file_name_of(path) + ".";
}

std::string unreadable_text(const std::string& path) {
    return failure_text(path) + " " + kCannotReadDetail;
}

std::string refused_entries_text(const std::string& path, const std::vector<std::string>& refused) {
    std::string text = failure_text(path) + " Not found inside its folder: ";
    for (std::size_t i = 0; i < refused.size(); ++i) text += (i ? ", " : "") + refused[i];
    return text + ".";
}

bool read_playlist_text(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    char piece[4096];
    // The last read is usually short: it sets the fail state but still delivers bytes, which
    // gcount reveals. The read after it delivers none and ends the loop.
    while (in.read(piece, sizeof piece) || in.gcount() > 0) {
        text.append(piece, static_cast<std::size_t>(in.gcount()));
        if (text.size() > kMaxPlaylistBytes) return false;
    }
    return true;
}

bool is_regular_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A negative index means that the plan leaves the drive empty, which the launch call is told by a
// null pointer. The pointer belongs to the plan and lives no longer than it.
const char* entry_path(const LaunchPlan& plan, int32_t index) {
    return index >= 0 ? plan.entries[static_cast<std::size_t>(index)].path.c_str() : nullptr;
}

void label_launched_drives(const LaunchPlan& plan) {
    const mac::DriveAssignment& d = plan.drives;
    // Both floppy labels are set on each launch, to nothing when the plan has no disk for the
    // drive. The hard disk slots change only if the plan fills them.
    set_disk_slot_label(0, d.fd0 >= 0 ? entry_path(plan, d.fd0) : "");
    set_disk_slot_label(1, d.fd1 >= 0 ? entry_path(plan, d.fd1) : "");
    if (d.hd >= 0) set_disk_slot_label(2, entry_path(plan, d.hd));
    if (d.scsi >= 0) set_disk_slot_label(4, entry_path(plan, d.scsi));
}

// The first launch of a run keeps the boot device, which the next start restores once.
void remember_boot_device() {
    Settings& s = app_settings();
    // Later launches must not overwrite the remembered device, so the flag is checked before
    // anything is stored.
    if (s.bootRestorePresent) return;
    s.bootRestorePresent = true;
    s.bootRestore = s.boot;
    save_app_settings();
}

}  // namespace

MediaControl default_media_control() {
    return MediaControl{mac_launch, insert_disk_slot, mac_insert_fd, is_machine_started, mac::take_refused_image};
}

void set_media_control(const MediaControl& control) {
    media() = control;
}

std::vector<std::string> resolve_playlist_entries(const std::string& playlist, const std::vector<std::string>& entries,
                                                  std::vector<std::string>* refused) {
    std::error_code error;
    const std::string absolute = std::filesystem::absolute(playlist, error).string();
    if (error) return {};
    // The playlist's own folder is the only root: an entry may not climb out of it by "..", an absolute path or
    // a link whose target lies elsewhere.
    const std::vector<std::string> roots = {absolute.substr(0, absolute.find_last_of('/'))};
    std::vector<std::string> resolved;
    for (const std::string& entry : entries) {
        std::string path;
        if (mac::resolve_entry_on_disk(roots, absolute, entry, path) < 0 || !is_regular_file(path)) {
            // Without a list for refused entries the first bad one settles the result. With it the
            // loop goes on, so that the notice can name every bad entry; the result is empty all
            // the same.
            if (!refused) return {};
            refused->push_back(entry);
            continue;
        }
        resolved.push_back(path);
    }
    if (refused && !refused->empty()) return {};
    return resolved;
}

// The plan is reset first, and on an error it may be left partly filled, so callers use it only
// when the returned text is empty.
std::string make_launch_plan(const std::string& path, LaunchPlan& plan) {
    plan = LaunchPlan{};
    const std::string name = file_name_of(path);
    if (!mac::is_playlist(name)) {
        plan.entries.push_back(LaunchEntry{name, path});
    } else {
        std::string text;
        if (!read_playlist_text(path, text)) return failure_text(path);
        std::vector<std::string> lines = mac::read_playlist(text);
        std::vector<std::string> refused;
        std::vector<std::string> resolved = resolve_playlist_entries(path, lines, &refused);
        if (!refused.empty()) return refused_entries_text(path, refused);
        // Catches a playlist without entries, and a failure to make the path absolute, which
        // returns an empty list with nothing refused.
        if (lines.empty() || resolved.size() != lines.size()) return failure_text(path);
        for (std::size_t i = 0; i < lines.size(); ++i) plan.entries.push_back(LaunchEntry{lines[i], resolved[i]});
        plan.playlist = true;
    }
    // Drives are assigned from the names, in the order of plan.entries, because the numbers in
    // plan.drives are indices into that list.
    std::vector<std::string> names;
    for (const LaunchEntry& e : plan.entries) names.push_back(e.name);
    if (!mac::assign_drive_slots(names, plan.drives)) return failure_text(path);
    return {};
}

void launch_file(const std::string& path) {
    // Before the machine starts only the path is kept; a second file replaces the first.
    if (!media().machine_started()) {
        pending_launch_path() = path;
        return;
    }
    LaunchPlan plan;
    std::string error = make_launch_plan(path, plan);
    if (!error.empty()) {
        show_notice(error);
        return;
    }
    const mac::DriveAssignment& d = plan.drives;
    // Labels, playlist and boot device are touched only after this call succeeds, so a failed
    // launch leaves them as they were.
    if (media().launch(entry_path(plan, d.fd0), entry_path(plan, d.fd1), entry_path(plan, d.hd),
                       entry_path(plan, d.scsi), d.boot_scsi ? 1 : 0) != 0) {
        show_notice(unreadable_text(path));
        return;
    }
    label_launched_drives(plan);
    current_playlist() = plan.playlist ? plan.entries : std::vector<LaunchEntry>{};
    remember_boot_device();
}

std::string& pending_launch_path() {
    static std::string path;
    return path;
}

std::vector<LaunchEntry>& current_playlist() {
    static std::vector<LaunchEntry> entries;
    return entries;
}

int disk_slot_of(mac::ImageDrive drive, int32_t number) {
    // The first slot of each kind of drive, by mac::ImageDrive.
    constexpr int kFirstSlot[] = {0, 2, 4};
    // The enumerator's value is the index: the kind with value 1 and number 1 gives slot 2 + 1 =
    // 3.
    return kFirstSlot[static_cast<std::size_t>(drive)] + number;
}

void report_refused_images() {
    while (std::optional<mac::RefusedImage> refused = media().take_refused()) {
        show_notice(failure_text(refused->path));
        // The empty path hides the slot's image for now; the path stored in the settings stays.
        set_disk_slot_label(disk_slot_of(refused->drive, refused->number), "");
    }
}

bool insert_disk_file(int slot, const std::string& path) {
    if (slot < 0 || slot >= kDiskSlotCount) return false;
    // The machine is asked first, so a path it turns down never reaches the settings.
    if (media().insert_slot(slot, path.c_str()) != 0) {
        show_notice(unreadable_text(path));
        return false;
    }
    const auto index = static_cast<std::size_t>(slot);
    app_settings().disks[index] = path;
    disk_slot_missing()[index] = false;
    disk_slot_labels()[index].clear();
    save_app_settings();
    return true;
}

void eject_disk_slot(int slot) {
    if (slot < 0 || slot >= kDiskSlotCount) return;
    // A null path empties the slot.
    media().insert_slot(slot, nullptr);
    const auto index = static_cast<std::size_t>(slot);
    app_settings().disks[index].clear();
    disk_slot_missing()[index] = false;
    disk_slot_labels()[index].clear();
    save_app_settings();
}

std::array<std::string, kDiskSlotCount>& disk_slot_labels() {
    static std::array<std::string, kDiskSlotCount> labels;
    return labels;
}

// A label comes first, with "-" standing for a slot shown as empty. Only without a label does the
// stored path count, with "missing: " in front if it is marked so.
std::string disk_slot_label(int slot) {
    if (slot < 0 || slot >= kDiskSlotCount) return {};
    const auto index = static_cast<std::size_t>(slot);
    const std::string& label = disk_slot_labels()[index];
    if (!label.empty()) return label == "-" ? std::string() : label;
    const std::string& stored = app_settings().disks[index];
    if (stored.empty()) return {};
    return (disk_slot_missing()[index] ? "missing: " : "") + file_name_of(stored);
}

void set_disk_slot_label(int slot, const std::string& path) {
    if (slot < 0 || slot >= kDiskSlotCount) return;
    disk_slot_labels()[static_cast<std::size_t>(slot)] = path.empty() ? "-" : file_name_of(path);
}

std::string file_name_of(const std::string& path) {
    std::size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

void ui_choose_disk(int slot) {
    // The slot is captured by value, since the callback runs long after this function has
    // returned. An empty list means that the user cancelled.
    request_file_dialog(false, [slot](const std::vector<std::string>& paths) {
        if (!paths.empty()) insert_disk_file(slot, paths.front());
    });
}

}  // namespace frontend
