/*
 * Drains the queue of media notices and joins their texts into one message. A floppy that was kept
 * in its drive is also written back into the settings, so that its slot names the disk again.
 */
#include "frontend/disk_notices.hpp"

#include <cstddef>

#include "frontend/app_settings.hpp"
#include "frontend/file_launch.hpp"
#include "frontend/overlay.hpp"
#include "frontend/settings_apply.hpp"

namespace frontend {
namespace {

// The eject that failed had already emptied the slot: it shows the disk that is still in the drive again.
void restore_slot(const mac::MediaNotice& notice) {
    // The drive number becomes an array index below, and only the two floppy slots are restored.
    if (notice.drive != 0 && notice.drive != 1) return;
    const auto slot = static_cast<std::size_t>(notice.drive);
    app_settings().disks[slot] = notice.path;
    disk_slot_missing()[slot] = false;
    // A label wins over the stored path in disk_slot_label, so it must be empty for the restored
    // path to show.
    disk_slot_labels()[slot].clear();
    save_app_settings();
}

}  // namespace

std::string disk_notice_text(const mac::MediaNotice& notice) {
    if (notice.kind == mac::MediaNotice::Kind::KeptInDrive) {
        return "Cannot save the changes to " + file_name_of(notice.path) + ", so it stays in FD" +
               std::to_string(notice.drive) + ".";
    }
    return "Changes to a disk could not be saved at the last exit. They are in " + notice.path + ".";
}

void show_disk_notices() {
    std::string text;
    while (std::optional<mac::MediaNotice> notice = mac::take_media_notice()) {
        if (notice->kind == mac::MediaNotice::Kind::KeptInDrive) restore_slot(*notice);
        if (!text.empty()) text += ' ';
        text += disk_notice_text(*notice);
    }
    if (!text.empty()) show_notice(text);
}

}  // namespace frontend
