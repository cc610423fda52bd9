#pragma once
// Access to a hard-disk or CD-ROM image file as the controllers use it: each access opens the file through the
// host, seeks, reads or writes one block and closes it again, so that no handle outlives an access. Offsets
// are 64-bit: images of 2 GiB and more are addressed exactly.

#include <cstdint>

#include "machine/host_face/host_callbacks.hpp"

namespace x68k {

class ImageFile {
public:
    ImageFile(const HostCallbacks* host, const char* path) : host_(host), path_(path) {}

    // True when the file opens for reading.
    bool opens() const;
    // The file's size in bytes, or -1 when it cannot be opened.
    int64_t size() const;
    bool read(uint64_t offset, uint8_t* buffer, int32_t length) const;
    bool write(uint64_t offset, const uint8_t* buffer, int32_t length) const;
    // The host's image-readiness probe; true when the host has none.
    bool ready(uint64_t offset, int32_t length) const;

private:
    const HostCallbacks* host_;
    const char* path_;
};

}  // namespace x68k
