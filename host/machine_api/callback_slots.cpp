#include "host/machine_api/callback_slots.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "host/control_api/path_status.hpp"
#include "host/platform_helpers.hpp"

namespace mac {

namespace {

struct HostFile {
    std::FILE* stream = nullptr;
    // Set for a file written under its ".part" name: the close commits it over the target.
    bool replacesTarget = false;
    bool writeFailed = false;
    std::string target;
    std::string part;
};

struct HostListing {
    DirListing* listing;
    std::string path;
};

HostFile* as_file(void* handle) {
    return static_cast<HostFile*>(handle);
}

void* wrap(std::FILE* stream, HostFile file) {
    if (!stream) return nullptr;
    file.stream = stream;
    return new HostFile(std::move(file));
}

// The file a write replaces: for a path through symbolic links, the file they lead to, so that the new
// version lands beside and over the real image and the links stay links. A path that names nothing yet (or a
// dangling link) is taken as it is.
std::string replaced_file(const char* path) {
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path, nullptr), &std::free);
    return real ? std::string(real.get()) : std::string(path);
}

// The new version takes the old file's permissions and, where the process may give it away (a privileged one),
// its owner; a read-only image stays read-only.
void keep_attributes(std::FILE* stream, const std::string& target) {
    struct stat status {};
    if (::stat(target.c_str(), &status) != 0) return;
    const int fd = ::fileno(stream);
    [[maybe_unused]] const bool ownerKept = ::fchown(fd, status.st_uid, status.st_gid) == 0;
    ::fchmod(fd, status.st_mode & 0777);
}

void* create_file(const char* path) {
    // A descriptor handed over by another program has no folder of its own to hold a ".part" beside it: it is
    // written in place.
    if (descriptor_of_path(path) >= 0) return wrap(std::fopen(path, "w+b"), {});
    HostFile file;
    file.replacesTarget = true;
    file.target = replaced_file(path);
    file.part = file.target + ".part";
    std::FILE* stream = std::fopen(file.part.c_str(), "w+b");
    if (stream) keep_attributes(stream, file.target);
    return wrap(stream, std::move(file));
}

bool commit_and_close(HostFile& file) {
    bool ok = !file.writeFailed && std::fflush(file.stream) == 0 && ::fsync(::fileno(file.stream)) == 0;
    ok = std::fclose(file.stream) == 0 && ok;
    ok = ok && replace_file_atomically(file.part.c_str(), file.target.c_str()) == 0;
    if (!ok) std::remove(file.part.c_str());
    return ok;
}

bool is_directory(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

void* open_file(const char* path, int create) {
    if (!path) return nullptr;
    if (create != 0) return create_file(path);
    // Only files with a fixed content open: a folder has none, and reading a named pipe or a terminal could
    // block the emulation thread forever.
    struct stat status {};
    if (!path_status(path, status) || !(S_ISREG(status.st_mode) || S_ISBLK(status.st_mode))) return nullptr;
    std::FILE* stream = std::fopen(path, "r+b");
    if (!stream) stream = std::fopen(path, "rb");
    return wrap(stream, {});
}

bool image_writable_with(const char* path, int (*probe)(const char* path, int mode)) {
    if (!path) return false;
    // A handed-over descriptor is written in place; any other image is replaced beside its real file.
    if (descriptor_of_path(path) >= 0) return probe(path, W_OK) == 0;
    const std::string target = replaced_file(path);
    const size_t slash = target.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    return probe(target.c_str(), W_OK) == 0 && probe(folder.c_str(), W_OK) == 0;
}

int32_t image_writable(const char* path) {
    return image_writable_with(path, &::access) ? 1 : 0;
}

int close_file(void* handle) {
    HostFile* file = as_file(handle);
    if (!file) return EOF;
    const int result = file->replacesTarget ? (commit_and_close(*file) ? 0 : EOF) : std::fclose(file->stream);
    delete file;
    return result;
}

int32_t read_file(void* handle, void* buffer, int32_t length) {
    if (!handle || length <= 0) return 0;
    return static_cast<int32_t>(std::fread(buffer, 1, static_cast<std::size_t>(length), as_file(handle)->stream));
}

int32_t write_file(void* handle, const void* buffer, int32_t length) {
    HostFile* file = as_file(handle);
    if (!file || length <= 0) return 0;
    const std::size_t written = std::fwrite(buffer, 1, static_cast<std::size_t>(length), file->stream);
    if (written < static_cast<std::size_t>(length)) {
        // Later writes are tried again, but a file that lost bytes is never committed over its target.
        std::clearerr(file->stream);
        file->writeFailed = true;
    }
    return static_cast<int32_t>(written);
}

int64_t seek_file(void* handle, int64_t offset, int32_t whence) {
    if (!handle) return -1;
    std::FILE* stream = as_file(handle)->stream;
    const int origin = whence == 0 ? SEEK_SET : (whence == 1 ? SEEK_CUR : SEEK_END);
    if (::fseeko(stream, static_cast<off_t>(offset), origin) != 0) return -1;
    return static_cast<int64_t>(::ftello(stream));
}

void* open_dir(const char* path) {
    DirListing* listing = dir_open(path);
    if (!listing) return nullptr;
    return new HostListing{listing, path};
}

int read_dir(void* listing, x68k::DirEntry* entry) {
    auto* host = static_cast<HostListing*>(listing);
    if (!host || !entry) return 0;
    const char* name = dir_next(host->listing);
    while (name && (std::string_view(name) == "." || std::string_view(name) == "..")) name = dir_next(host->listing);
    if (!name) return 0;
    std::snprintf(entry->name, sizeof entry->name, "%s", name);
    entry->isDirectory = is_directory(host->path + "/" + name) ? 1 : 0;
    return 1;
}

void close_dir(void* listing) {
    auto* host = static_cast<HostListing*>(listing);
    if (!host) return;
    dir_close(host->listing);
    delete host;
}

void log_line(const char* text) {
    std::fprintf(stderr, "[x68k] %s\n", text ? text : "");
}

uint64_t clock_us() {
    return steady_clock_us();
}

x68k::HostCallbacks default_host_callbacks() {
    x68k::HostCallbacks table{};
    table.open = &open_file;
    table.close = &close_file;
    table.read = &read_file;
    table.write = &write_file;
    table.seek = &seek_file;
    table.open_dir = &open_dir;
    table.read_dir = &read_dir;
    table.close_dir = &close_dir;
    table.log = &log_line;
    table.clock_us = &clock_us;
    return table;
}

}  // namespace mac
