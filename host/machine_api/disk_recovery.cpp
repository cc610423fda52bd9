/*
 * Keeps floppy changes that did not reach their images and tells the user about them. Disks kept
 * in a drive are drained from the media manager into notices while the program runs. At exit the
 * unsaved images are copied to a folder and their names added to a list file; the next start turns
 * that list into notices and deletes it. The list file is the only link between the two runs.
 */
#include "host/machine_api/disk_recovery.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "host/control_api/media_notices.hpp"
#include "host/machine_api/callback_slots.hpp"
#include "machine/machine.hpp"

namespace mac {
namespace {

constexpr const char* kRecoveryFolder = "recovered";
// The copies of the last exit that the next start has not yet named, one file name a line.
constexpr const char* kUnannouncedList = "recovered/unannounced.txt";

x68k::MediaManager& media() {
    return x68k::Machine::instance().mediaManager();
}

// Written through the host's own file calls, so the file appears only once every byte is committed.
bool write_whole(const std::string& path, const void* bytes, std::size_t size) {
    void* handle = open_file(path.c_str(), 1);
    if (!handle) return false;
    const auto length = static_cast<int32_t>(size);
    // An empty file is a success of its own, as write_file returns 0 for a length of 0.
    const bool written = size == 0 || write_file(handle, bytes, length) == length;
    // The close comes first in the test so that it runs even after a short write; it frees the
    // handle and removes the partial file.
    return close_file(handle) == 0 && written;
}

// A file that does not open reads as empty text, which the callers treat as an empty list.
std::string read_whole(const std::string& path) {
    std::string text;
    void* handle = open_file(path.c_str(), 0);
    if (!handle) return text;
    char piece[4096];
    for (int32_t got; (got = read_file(handle, piece, sizeof piece)) > 0;) text.append(piece, static_cast<size_t>(got));
    close_file(handle);
    return text;
}

}  // namespace

std::string recovery_name(const std::string& image_path, std::time_t when) {
    const size_t slash = image_path.find_last_of('/');
    const std::string name = slash == std::string::npos ? image_path : image_path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    // A dot in first place is part of the name: "game.xdf" splits into "game" and ".xdf", while
    // ".xdf" is all stem and gets the time stamp at its end.
    const bool has_extension = dot != std::string::npos && dot > 0;
    std::tm local{};
    ::localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string stem = has_extension ? name.substr(0, dot) : name;
    return stem + "-" + stamp + (has_extension ? name.substr(dot) : std::string());
}

// Each call to takeKeptDisk hands over one disk, so the loop empties the queue even when several
// were kept at once.
void post_kept_disk_notices() {
    int drive = 0;
    std::string path;
    while (media().takeKeptDisk(&drive, &path)) post_media_notice({MediaNotice::Kind::KeptInDrive, drive, path});
}

void save_recovery_copies(const std::string& data_folder, std::time_t now) {
    std::string listed;
    for (int d = 0; d < x68k::MediaManager::kDrives; ++d) {
        // Drives with nothing unsaved are passed over before the folder is made, so a clean exit
        // does not create it.
        if (!media().hasUnsavedChanges(d)) continue;
        ::mkdir((data_folder + "/" + kRecoveryFolder).c_str(), 0755);
        const std::string name = recovery_name(media().drivePath(d), now);
        const x68k::FloppyImage& image = media().store(d);
        const std::string copy = data_folder + "/" + kRecoveryFolder + "/" + name;
        if (write_whole(copy, image.data(), static_cast<size_t>(image.size()))) {
            listed += name + "\n";
        } else {
            // A failed copy is logged and left off the list, so the next start does not name a
            // file that is not there; the other drives still get their turn.
            log_line(("cannot write the recovery copy " + copy).c_str());
        }
    }
    if (listed.empty()) return;
    const std::string list = data_folder + "/" + kUnannouncedList;
    // Names from an earlier exit that were not announced yet stay in front of the new ones, since
    // the write replaces the whole list.
    const std::string text = read_whole(list) + listed;
    write_whole(list, text.data(), text.size());
}

void announce_recovery_copies(const std::string& data_folder) {
    const std::string list = data_folder + "/" + kUnannouncedList;
    const std::string text = read_whole(list);
    if (text.empty()) return;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline still counts as a name.
        if (end == std::string::npos) end = text.size();
        if (end > start) {
            const std::string name = text.substr(start, end - start);
            // The copy belongs to no drive any more, hence -1.
            post_media_notice({MediaNotice::Kind::Recovered, -1, std::string(kRecoveryFolder) + "/" + name});
        }
        start = end + 1;
    }
    ::unlink(list.c_str());
}

}  // namespace mac
