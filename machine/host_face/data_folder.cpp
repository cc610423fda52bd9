#include "machine/host_face/data_folder.hpp"

#include <cstddef>
#include <cstring>

namespace x68k {

void DataFolder::setup(const HostCallbacks* host, const char* folder) {
    host_ = host;
    // A folder too long to keep whole is not cut: a cut path names some other folder, and the machine's files
    // would be written there and never found again. Every file operation then fails instead.
    const std::size_t length = folder ? std::strlen(folder) : 0;
    usable_ = folder && length <= kMaxPath;
    const std::size_t kept = usable_ ? length : 0;
    std::memcpy(path_, folder ? folder : "", kept);
    path_[kept] = '\0';
    sramDirty = false;
}

bool DataFolder::join(const char* name, char* buffer, std::size_t bufferSize) const {
    if (!usable_) return false;
    const std::size_t pathLength = std::strlen(path_);
    const std::size_t nameLength = std::strlen(name);
    if (pathLength + nameLength + 2 > bufferSize) return false;
    std::memcpy(buffer, path_, pathLength);
    buffer[pathLength] = '/';
    std::memcpy(buffer + pathLength + 1, name, nameLength + 1);
    return true;
}

bool DataFolder::writeFile(const char* name, const void* data, int32_t size) const {
    char path[kMaxFilePath];
    if (!host_ || !join(name, path, sizeof path)) return false;
    void* handle = host_->open(path, 1);
    if (!handle) return false;
    const bool ok = host_->seek(handle, 0, 0) == 0 && host_->write(handle, data, size) == size;
    // The close commits the file over the old one; a failure there means the write did not happen.
    const bool closed = host_->close(handle) == 0;
    return ok && closed;
}

int32_t DataFolder::readFile(const char* name, void* buffer, int32_t size) const {
    char path[kMaxFilePath];
    if (!host_ || !join(name, path, sizeof path)) return -1;
    void* handle = host_->open(path, 0);
    if (!handle) return -1;
    const int32_t n = host_->read(handle, buffer, size);
    host_->close(handle);
    return n;
}

}  // namespace x68k
