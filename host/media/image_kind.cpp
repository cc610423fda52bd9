/*
 * Tells a disk image's kind by looking its lower-cased extension up in one table, then uses that
 * to share a launched list out among the drives. The list is walked from the front and the first
 * recognised path settles the outcome; only a floppy makes the search go on, for a second one.
 * Results are indexes into the list, with -1 for a drive left empty.
 */
#include "host/media/image_kind.hpp"

#include <array>
#include <string_view>

namespace mac {
namespace {

struct ExtensionKind {
    std::string_view extension;
    ImageKind kind;
};

constexpr std::array<ExtensionKind, 12> kExtensionKinds{{
    {"xdf", kFloppyImage},
    {"hdm", kFloppyImage},
    {"2hd", kFloppyImage},
    {"dim", kFloppyImage},
    {"d88", kFloppyImage},
    {"88d", kFloppyImage},
    {"d8u", kFloppyImage},
    {"dsk", kFloppyImage},
    {"dup", kFloppyImage},
    {"img", kFloppyImage},
    {"hdf", kSasiImage},
    {"hds", kScsiImage},
}};

char ascii_lower(char c) {
    // Bytes outside A-Z pass unchanged, so multi-byte UTF-8 characters stay whole whatever the
    // locale.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

int32_t next_floppy_after(const std::vector<std::string>& paths, size_t first) {
    for (size_t i = first + 1; i < paths.size(); ++i) {
        if (image_kind_by_extension(paths[i]) == kFloppyImage) return static_cast<int32_t>(i);
    }
    return -1;
}

}  // namespace

std::string file_extension_lower(const std::string& path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    std::string extension = path.substr(dot + 1);
    for (char& c : extension) c = ascii_lower(c);
    return extension;
}

ImageKind image_kind_by_extension(const std::string& path) {
    const std::string extension = file_extension_lower(path);
    for (const ExtensionKind& row : kExtensionKinds) {
        if (row.extension == extension) return row.kind;
    }
    return kNotAnImage;
}

bool is_playlist(const std::string& path) {
    return file_extension_lower(path) == "m3u";
}

bool assign_drive_slots(const std::vector<std::string>& paths, DriveAssignment& out) {
    out = DriveAssignment{-1, -1, -1, -1, false};
    for (size_t i = 0; i < paths.size(); ++i) {
        const int32_t index = static_cast<int32_t>(i);
        switch (image_kind_by_extension(paths[i])) {
            case kNotAnImage:
                continue;
            case kScsiImage:
                out.scsi = index;
                out.boot_scsi = true;
                return true;
            case kSasiImage:
                out.hd = index;
                return true;
            case kFloppyImage:
                out.fd0 = index;
                // For "a.txt", "b.xdf", "c.hdf", "d.dim" fd0 becomes 1 and fd1 becomes 3; the hard
                // disk image between them is passed over.
                out.fd1 = next_floppy_after(paths, i);
                return true;
        }
    }
    return false;
}

int32_t pick_drive_slots(const char* const* paths, int32_t count, DriveAssignment* out) {
    std::vector<std::string> list;
    // A null path turns into an empty string, which matches no kind, so the indexes still agree
    // with the caller's array.
    for (int32_t i = 0; paths && i < count; ++i) list.emplace_back(paths[i] ? paths[i] : "");
    DriveAssignment assignment{};
    if (!out || !assign_drive_slots(list, assignment)) return -1;
    *out = assignment;
    return 0;
}

bool path_is_playlist(const char* path) {
    return path && is_playlist(path);
}

}  // namespace mac
