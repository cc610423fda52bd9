#include "host/roms/rom_import.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/control_api/path_status.hpp"
#include "host/platform_helpers.hpp"
#include "host/roms/rom_store.hpp"
#include "host/roms/zip_reader.hpp"

namespace mac {
namespace {

namespace fs = std::filesystem;

constexpr size_t kBlockSize = 1048576;
constexpr std::string_view kPartSuffix = ".part";
constexpr std::string_view kMacMetadataFolder = "__MACOSX";

struct X68kRomName {
    int64_t size;
    const char* name;
};

constexpr std::array<X68kRomName, 3> kX68kRomNames{{
    {0x2000, "scsiexrom.dat"},
    {0x20000, "iplrom.dat"},
    {0xC0000, "cgrom.dat"},
}};

// The module folders an import may fill, with the largest file each accepts (the modules' ROM limits, and for
// SoundFonts the largest file their reader can address with its signed 32-bit offsets) and the most files one
// import may bring, well above any real set (the CM-64 folder also holds the PCM cards). One archive may write
// at most the product of the two.
struct ModuleFolder {
    std::string_view name;
    uint64_t largest_file;
    uint64_t most_files;
};

constexpr std::array<ModuleFolder, 5> kModuleFolders{{
    {"sc55", 0x100000, 16},
    {"sc88pro", 0x800000, 16},
    {"cm64", 0x100000, 64},
    {"mu2000", 0x800000, 16},
    {"fluidsynth", 0x7FFFFFFF, 16},
}};

// Room an import leaves free on the destination's file system.
constexpr uint64_t kFreeSpaceMargin = 64 * kBlockSize;

const ModuleFolder* module_folder_named(std::string_view name) {
    for (const ModuleFolder& folder : kModuleFolders) {
        if (folder.name == name) return &folder;
    }
    return nullptr;
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return fd >= 0 && ::close(fd) == 0;
    }

private:
    int fd_;
};

bool write_all(int fd, const uint8_t* bytes, size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, bytes, length);
        if (written <= 0) return false;
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

// Reads up to length bytes; -1 on an error, fewer than length only at the end.
ssize_t read_block(int fd, uint8_t* bytes, size_t length) {
    size_t got = 0;
    while (got < length) {
        const ssize_t n = ::read(fd, bytes + got, length - got);
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// Commits and closes the ".part" file, moves it over the target and commits the folder; on any failure the
// ".part" file is removed.
bool commit_part(Descriptor& part, const std::string& part_path, const std::string& target_path) {
    const bool committed = ::fsync(part.get()) == 0;
    if (!part.close() || !committed || replace_file_atomically(part_path.c_str(), target_path.c_str()) != 0) {
        ::unlink(part_path.c_str());
        return false;
    }
    sync_parent_folder(target_path.c_str());
    return true;
}

// The member inflated straight into its ".part" file, then committed over the target.
bool write_member_atomically(const std::string& target_path, std::span<const uint8_t> archive,
                             const ZipMember& member) {
    const std::string part_path = target_path + std::string(kPartSuffix);
    Descriptor part(::open(part_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (part.get() < 0) return false;
    const int fd = part.get();
    const auto to_part = [fd](std::span<const uint8_t> chunk) { return write_all(fd, chunk.data(), chunk.size()); };
    if (!extract_zip_member(archive, member, to_part)) {
        part.close();
        ::unlink(part_path.c_str());
        return false;
    }
    return commit_part(part, part_path, target_path);
}

// Every member inflates to its size with its CRC, run through a discarding sink before anything is written.
bool members_verified(std::span<const uint8_t> archive, const std::vector<ZipMember>& members) {
    const auto discard = [](std::span<const uint8_t>) { return true; };
    return std::all_of(members.begin(), members.end(),
                       [&](const ZipMember& member) { return extract_zip_member(archive, member, discard); });
}

// The free bytes of the file system that holds path, or of the nearest folder above it that exists.
uint64_t free_bytes_at(std::string path) {
    for (;;) {
        struct statvfs info {};
        if (::statvfs(path.c_str(), &info) == 0) return uint64_t{info.f_bavail} * info.f_frsize;
        const size_t slash = path.find_last_of('/');
        if (slash == std::string::npos || slash == 0) return 0;
        path.resize(slash);
    }
}

// What one archive may write into the folder: its file cap times its file count, within the free space.
bool fits_destination(const std::vector<ZipMember>& members, const ModuleFolder& folder,
                      const std::string& destination) {
    uint64_t total = 0;
    for (const ZipMember& member : members) total += member.size;
    const uint64_t free = free_bytes_at(destination);
    const uint64_t room = free > kFreeSpaceMargin ? free - kFreeSpaceMargin : 0;
    return total <= folder.largest_file * folder.most_files && total <= room;
}

bool is_regular_file(const char* path, struct stat& status) {
    return path_status(path, status) && S_ISREG(status.st_mode);
}

std::string_view after_last_separator(std::string_view path) {
    const size_t separator = path.find_last_of("/\\");
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

// The name the stored file gets: the source's own name, or for "/proc/self/fd/N" the name of the file that the
// descriptor holds open (not "N").
std::string stored_name_of(const char* source_path) {
    const int descriptor = descriptor_of_path(source_path);
    if (descriptor < 0) return std::string(after_last_separator(source_path));
    std::array<char, 4096> target{};
    const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
    const ssize_t length = ::readlink(link.c_str(), target.data(), target.size() - 1);
    if (length <= 0) return {};
    std::string_view name = after_last_separator(std::string_view(target.data(), static_cast<size_t>(length)));
    constexpr std::string_view kDeleted = " (deleted)";
    if (name.ends_with(kDeleted)) name.remove_suffix(kDeleted.size());
    return std::string(name);
}

bool is_real_folder(const char* path) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    return !error && fs::is_directory(status);
}

bool ends_with_zip(std::string_view name) {
    if (name.size() < 4) return false;
    std::string tail(name.substr(name.size() - 4));
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".zip";
}

bool starts_with_zip_signature(const char* path) {
    Descriptor file(::open(path, O_RDONLY | O_CLOEXEC));
    uint8_t head[4] = {};
    return file.get() >= 0 && read_block(file.get(), head, 4) == 4 && head[0] == 0x50 && head[1] == 0x4B &&
           head[2] == 0x03 && head[3] == 0x04;
}

std::optional<std::vector<uint8_t>> read_whole(const char* path) {
    Descriptor file(::open(path, O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return std::nullopt;
    std::vector<uint8_t> bytes;
    for (;;) {
        const size_t held = bytes.size();
        bytes.resize(held + kBlockSize);
        const ssize_t got = read_block(file.get(), bytes.data() + held, kBlockSize);
        if (got < 0) return std::nullopt;
        bytes.resize(held + static_cast<size_t>(got));
        if (static_cast<size_t>(got) < kBlockSize) return bytes;
    }
}

bool skipped_in_walk(const std::string& name) {
    return name.empty() || name.front() == '.' || name == kMacMetadataFolder;
}

// Every regular file below folder, in name order within each folder, links not followed.
bool collect_files(const fs::path& folder, std::vector<fs::path>& files) {
    std::error_code error;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        entries.push_back(*it);
    }
    if (error) return false;
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    for (const fs::directory_entry& entry : entries) {
        if (skipped_in_walk(entry.path().filename().string())) continue;
        const fs::file_status status = entry.symlink_status(error);
        if (error) return false;
        if (fs::is_regular_file(status)) {
            files.push_back(entry.path());
        } else if (fs::is_directory(status) && !collect_files(entry.path(), files)) {
            return false;
        }
    }
    return true;
}

void create_folder(const std::string& path) {
    ::mkdir(path.c_str(), 0755);
}

int32_t import_folder(const char* source, const std::string& destination) {
    std::vector<fs::path> files;
    if (!collect_files(source, files) || files.empty()) return -1;
    create_folder(destination);
    for (const fs::path& file : files) {
        const std::string target = destination + "/" + file.filename().string();
        if (!copy_file_atomically(file.c_str(), target.c_str())) return -1;
    }
    scan_soundfonts_and_cards();
    return static_cast<int32_t>(files.size());
}

// The directory, the total and every member's data are checked before the first file is written, so that a
// refused archive writes nothing; the members are then inflated a second time, straight into their files.
int32_t import_archive(const char* source, const std::string& destination, const ModuleFolder& folder) {
    const std::optional<std::vector<uint8_t>> archive = read_whole(source);
    std::vector<ZipMember> members;
    if (!archive || !read_zip_directory(*archive, folder.largest_file, members)) return -1;
    if (!fits_destination(members, folder, destination) || !members_verified(*archive, members)) return -1;
    create_folder(destination);
    for (const ZipMember& member : members) {
        if (!write_member_atomically(destination + "/" + member.name, *archive, member)) return -1;
    }
    scan_soundfonts_and_cards();
    return static_cast<int32_t>(members.size());
}

int32_t import_single_file(const char* source, const std::string& name, const std::string& destination) {
    struct stat status {};
    if (!is_regular_file(source, status) || status.st_size < 0 || name.empty()) return -1;
    create_folder(destination);
    if (!copy_file_atomically(source, (destination + "/" + name).c_str())) return -1;
    scan_soundfonts_and_cards();
    return 1;
}

int32_t import_module_roms_unguarded(const char* rom_root, const char* folder_name, const char* source_path) {
    if (!rom_root || !folder_name || !source_path) return -1;
    const ModuleFolder* folder = module_folder_named(folder_name);
    if (!folder) return -1;
    const std::string destination = std::string(rom_root) + "/" + std::string(folder->name);
    if (is_real_folder(source_path)) return import_folder(source_path, destination);
    const std::string name = stored_name_of(source_path);
    if (ends_with_zip(name) && starts_with_zip_signature(source_path)) {
        return import_archive(source_path, destination, *folder);
    }
    return import_single_file(source_path, name, destination);
}

const char* import_x68k_rom_unguarded(const char* data_folder, const char* source_path) {
    if (!data_folder || !source_path) return nullptr;
    struct stat status {};
    if (!is_regular_file(source_path, status)) return nullptr;
    for (const X68kRomName& rom : kX68kRomNames) {
        if (rom.size != status.st_size) continue;
        const std::string target = std::string(data_folder) + "/" + rom.name;
        return copy_file_atomically(source_path, target.c_str()) ? rom.name : nullptr;
    }
    return nullptr;
}

}  // namespace

const char* import_x68k_rom(const char* data_folder, const char* source_path) {
    try {
        return import_x68k_rom_unguarded(data_folder, source_path);
    } catch (const std::exception&) {
        return nullptr;
    }
}

int32_t import_module_roms(const char* rom_root, const char* folder_name, const char* source_path) {
    try {
        return import_module_roms_unguarded(rom_root, folder_name, source_path);
    } catch (const std::exception&) {
        return -1;
    }
}

bool copy_file_atomically(const char* source_path, const char* target_path) {
    if (!source_path || !target_path) return false;
    Descriptor source(::open(source_path, O_RDONLY | O_CLOEXEC));
    if (source.get() < 0) return false;
    const std::string target(target_path);
    const std::string part_path = target + std::string(kPartSuffix);
    Descriptor part(::open(part_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (part.get() < 0) return false;
    const std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[kBlockSize]);
    for (;;) {
        const ssize_t got = block ? read_block(source.get(), block.get(), kBlockSize) : -1;
        if (got < 0 || !write_all(part.get(), block.get(), static_cast<size_t>(got))) {
            part.close();
            ::unlink(part_path.c_str());
            return false;
        }
        if (static_cast<size_t>(got) < kBlockSize) break;
    }
    return commit_part(part, part_path, target);
}

void sync_parent_folder(const char* path) {
    if (!path) return;
    const char* slash = std::strrchr(path, '/');
    const std::string folder = slash ? std::string(path, static_cast<size_t>(slash - path)) : std::string(".");
    Descriptor handle(::open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (handle.get() >= 0) ::fsync(handle.get());
}

}  // namespace mac
