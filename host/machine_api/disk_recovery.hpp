#pragma once
// Floppy changes that the machine could not write to their images are never dropped silently: a disk kept in
// its drive at an eject becomes a notice, and at exit each drive's unsaved image is written to a recovery copy in
// the data folder, which the next start names.

#include <ctime>
#include <string>

namespace mac {

// The recovery copy's name for an image at a local time: "<image name>-<YYYYMMDD-HHMMSS>.<ext>".
std::string recovery_name(const std::string& image_path, std::time_t when);

// After a frame: every disk that stayed in its drive since the last call, as a notice.
void post_kept_disk_notices();

// After the machine's last write-back: the unsaved images into "<data folder>/recovered/", each written whole
// and committed before it takes its name, and listed for the next start.
void save_recovery_copies(const std::string& data_folder, std::time_t now);

// At start: the copies that the last exit wrote, as notices, once.
void announce_recovery_copies(const std::string& data_folder);

}  // namespace mac
