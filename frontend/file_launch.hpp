#pragma once
// Files turned into media of the machine: the launch of one dropped, handed-over or command-line file (an image,
// or an .m3u playlist of images) into the drives with a reset, and the insertion and ejection of one disk slot
// with what each slot shows. UI thread only; the machine is reached through posted control jobs.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frontend/settings.hpp"
#include "host/control_api/refused_images.hpp"
#include "host/media/image_kind.hpp"

namespace frontend {

inline constexpr const char* kCannotReadDetail = "The file cannot be read, or its path is longer than 299 bytes.";

struct LaunchEntry {
    std::string name;  // shown to the user: the file's name, or the playlist line as written
    std::string path;  // handed to the machine
};

struct LaunchPlan {
    std::vector<LaunchEntry> entries;
    mac::DriveAssignment drives{-1, -1, -1, -1, false};
    bool playlist = false;
};

// The machine calls a launch makes; tests replace them.
struct MediaControl {
    int32_t (*launch)(const char* fd0, const char* fd1, const char* sasi, const char* scsi, int32_t boot_scsi);
    int (*insert_slot)(int slot, const char* path);
    int32_t (*insert_fd)(int32_t drive, const char* path);
    bool (*machine_started)();
    // The next image the machine refused once its job ran.
    std::optional<mac::RefusedImage> (*take_refused)();
};
MediaControl default_media_control();
void set_media_control(const MediaControl& control);

// Empty on success, else the notice to show.
std::string make_launch_plan(const std::string& path, LaunchPlan& plan);
// One existing regular file inside the playlist's folder (links followed) per entry, or an empty list when any
// entry is absolute, leads out of that folder, is missing or is not a file; refused, when given, collects those.
std::vector<std::string> resolve_playlist_entries(const std::string& playlist, const std::vector<std::string>& entries,
                                                  std::vector<std::string>* refused = nullptr);
// Launches now, or keeps the path until the machine starts.
void launch_file(const std::string& path);
std::string& pending_launch_path();
std::vector<LaunchEntry>& current_playlist();

// Says "Cannot use " and the name of each image the machine refused since the last call, and shows its slot
// empty: a launch or an insertion passes the path check at once, but only the machine's job finds an image it
// cannot use. Every UI frame.
void report_refused_images();
// The disk slot of a drive: 0-1 floppies, 2-3 SASI units, 4-10 SCSI IDs.
int disk_slot_of(mac::ImageDrive drive, int32_t number);

bool insert_disk_file(int slot, const std::string& path);
void eject_disk_slot(int slot);
// Empty: the slot shows its stored image; "-": it shows nothing; other text is shown as it is.
std::array<std::string, kDiskSlotCount>& disk_slot_labels();
std::string disk_slot_label(int slot);
void set_disk_slot_label(int slot, const std::string& path);
// The text after the last '/' or '\'.
std::string file_name_of(const std::string& path);
// Asks the file browser for one file and inserts it into the slot.
void ui_choose_disk(int slot);

}  // namespace frontend
