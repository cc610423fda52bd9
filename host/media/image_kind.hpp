#pragma once
// Which kind of disk image a file is, told by its name alone, and into which drives a launched list of images
// goes. Pure functions over UTF-8 paths; any thread may call them.

#include <cstdint>
#include <string>
#include <vector>

namespace mac {

enum ImageKind : int32_t {
    kNotAnImage = 0,
    kFloppyImage = 1,
    kSasiImage = 2,
    kScsiImage = 3,
};

struct DriveAssignment {
    int32_t fd0;
    int32_t fd1;
    int32_t hd;
    int32_t scsi;
    bool boot_scsi;
};

// The text after the path's last '.' in ASCII lower case; empty when there is none or it is the first character.
// The search covers the folders too, so "C:/x68k.d/disk" gives "d/disk".
std::string file_extension_lower(const std::string& path);
ImageKind image_kind_by_extension(const std::string& path);
bool is_playlist(const std::string& path);

// The first recognised path decides the whole assignment; false (record cleared) when none is recognised.
bool assign_drive_slots(const std::vector<std::string>& paths, DriveAssignment& out);

// Flat form: 0 with the record filled, or -1 with the record untouched when no path is recognised.
int32_t pick_drive_slots(const char* const* paths, int32_t count, DriveAssignment* out);
bool path_is_playlist(const char* path);

}  // namespace mac
