/*
 * Builds folder/name in a stack buffer, opens it through the host, checks the length and then
 * reads the file in 4096-byte blocks into 16-bit words. A read that fails midway returns false but
 * leaves the earlier blocks in destination.
 */
#include "machine/host_face/rom_loader.hpp"

#include <array>
#include <cstddef>
#include <cstring>

namespace x68k {

namespace {

constexpr std::size_t kMaxPathParts = 510;
constexpr int32_t kBlock = 4096;

bool readWords(const HostCallbacks* host, void* handle, uint16_t* destination, uint32_t size) {
    const int32_t expected = static_cast<int32_t>(size);
    // The seek to the end returns the file's length, so a file of the wrong size is refused before
    // destination is touched.
    if (host->seek(handle, 0, 2) != expected || host->seek(handle, 0, 0) != 0) return false;
    std::array<uint8_t, kBlock> block;
    for (uint32_t offset = 0; offset < size; offset += kBlock) {
        if (host->read(handle, block.data(), kBlock) != kBlock) return false;
        for (int32_t i = 0; i < kBlock; i += 2) {
            // At offset 4096 with i = 0, the bytes 0x12 0x34 become 0x1234 in destination[2048].
            destination[(offset + static_cast<uint32_t>(i)) / 2] = static_cast<uint16_t>(
                (block[static_cast<std::size_t>(i)] << 8) | block[static_cast<std::size_t>(i) + 1]);
        }
    }
    return true;
}

}  // namespace

bool loadRom(const HostCallbacks* host, const char* folder, const char* name, uint16_t* destination, uint32_t size) {
    if (!host || !folder || !name || size % kBlock != 0) return false;
    const std::size_t folderLength = std::strlen(folder);
    const std::size_t nameLength = std::strlen(name);
    if (folderLength + nameLength > kMaxPathParts) return false;
    char path[kMaxPathParts + 2];
    std::memcpy(path, folder, folderLength);
    path[folderLength] = '/';
    std::memcpy(path + folderLength + 1, name, nameLength + 1);
    void* handle = host->open(path, 0);
    if (!handle) return false;
    const bool ok = readWords(host, handle, destination, size);
    host->close(handle);
    return ok;
}

}  // namespace x68k
