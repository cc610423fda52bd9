#pragma once
// What the emulation side has to tell the user about their disk images, for the front end to show: a disk that
// stayed in its drive because its changes could not be written, and the recovery copies that the last exit
// wrote for changes it could not save. Raised on the emulation thread (or at start), taken on the UI thread.

#include <cstdint>
#include <optional>
#include <string>

namespace mac {

struct MediaNotice {
    enum class Kind : uint8_t { KeptInDrive, Recovered };
    Kind kind;
    int32_t drive;     // KeptInDrive: the floppy drive, 0 or 1
    std::string path;  // KeptInDrive: the image whose changes were not saved; Recovered: the copy's path
};

void post_media_notice(MediaNotice notice);
// The oldest notice not yet taken.
std::optional<MediaNotice> take_media_notice();

}  // namespace mac
