#include "machine/storage/image_file.hpp"

namespace x68k {

namespace {

constexpr int32_t kFromStart = 0;
constexpr int32_t kFromEnd = 2;

bool seekTo(const HostCallbacks* host, void* handle, uint64_t offset) {
    const auto position = static_cast<int64_t>(offset);
    return position >= 0 && host->seek(handle, position, kFromStart) == position;
}

}  // namespace

bool ImageFile::opens() const {
    void* handle = host_->open(path_, 0);
    if (!handle) return false;
    host_->close(handle);
    return true;
}

int64_t ImageFile::size() const {
    void* handle = host_->open(path_, 0);
    if (!handle) return -1;
    const int64_t size = host_->seek(handle, 0, kFromEnd);
    host_->close(handle);
    return size;
}

bool ImageFile::read(uint64_t offset, uint8_t* buffer, int32_t length) const {
    void* handle = host_->open(path_, 0);
    if (!handle) return false;
    const bool ok = seekTo(host_, handle, offset) && host_->read(handle, buffer, length) == length;
    host_->close(handle);
    return ok;
}

bool ImageFile::write(uint64_t offset, const uint8_t* buffer, int32_t length) const {
    // Opened without create: the image is changed in place, block by block, never truncated.
    void* handle = host_->open(path_, 0);
    if (!handle) return false;
    const bool ok = seekTo(host_, handle, offset) && host_->write(handle, buffer, length) == length;
    // The close flushes the block: a failure there means it did not reach the file.
    const bool closed = host_->close(handle) == 0;
    return ok && closed;
}

bool ImageFile::ready(uint64_t offset, int32_t length) const {
    return !host_->image_ready || host_->image_ready(path_, offset, length) != 0;
}

}  // namespace x68k
