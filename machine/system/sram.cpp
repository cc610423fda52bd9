/*
 * Keeps two copies of the SRAM: the live one, which bus and byte accesses change, and the saved
 * one, which the file image is made from. load fills both from the data folder; writeBack, called
 * again and again with the host time, compares them to notice changes and holds the file back
 * until they stop. Words are kept in host order with the even byte high, while the file holds the
 * high byte first.
 */
#include "machine/system/sram.hpp"

#include <cstddef>
#include <cstring>

namespace x68k {

namespace {

constexpr uint8_t kSignature[8] = {0x82, 0x77, 0x36, 0x38, 0x30, 0x30, 0x30, 0x57};
// With the nine characters of "/sram.dat" and the terminator, the path buffer in load comes to 512
// bytes.
constexpr std::size_t kMaxFolderLength = 502;

}  // namespace

Sram::Sram() {
    live_.fill(0xFFFF);
    saved_.fill(0xFFFF);
}

uint16_t Sram::read(uint32_t index, uint16_t) {
    return index < kWords ? live_[index] : 0xFFFF;
}

void Sram::write(uint32_t index, uint16_t value, uint16_t mask) {
    if (!writeEnable_ || index >= kWords) return;
    uint16_t& word = live_[index];
    // Bits outside the mask keep their old value: 0x1234 written with 0xABCD under mask 0x00FF
    // becomes 0x12CD.
    word = static_cast<uint16_t>((value & mask) | (word & ~mask));
}

bool Sram::isInitialized() const {
    for (uint32_t i = 0; i < sizeof kSignature; ++i) {
        if (readByte(i) != kSignature[i]) return false;
    }
    return true;
}

uint8_t Sram::readByte(uint32_t offset) const {
    if (offset >= kBytes) return 0xFF;
    const uint16_t word = live_[offset / 2];
    return static_cast<uint8_t>((offset & 1) ? word : word >> 8);
}

void Sram::writeByte(uint32_t offset, uint8_t value) {
    if (offset >= kBytes) return;
    uint16_t& word = live_[offset / 2];
    word = (offset & 1) ? static_cast<uint16_t>((word & 0xFF00) | value)
                        : static_cast<uint16_t>((word & 0x00FF) | (value << 8));
}

void Sram::load(const HostCallbacks* host, const char* folder) {
    live_.fill(0xFFFF);
    saved_.fill(0xFFFF);
    writeEnable_ = false;
    if (!host || !folder) return;
    const std::size_t folderLength = std::strlen(folder);
    if (folderLength > kMaxFolderLength) return;
    char path[kMaxFolderLength + sizeof "/sram.dat"];
    std::memcpy(path, folder, folderLength);
    std::memcpy(path + folderLength, "/sram.dat", sizeof "/sram.dat");
    void* handle = host->open(path, 0);
    if (!handle) return;
    std::array<uint8_t, kBytes> file;
    if (host->read(handle, file.data(), kBytes) == static_cast<int32_t>(kBytes)) {
        for (uint32_t i = 0; i < kWords; ++i) {
            live_[i] = static_cast<uint16_t>((file[2 * i] << 8) | file[2 * i + 1]);
        }
    }
    host->close(handle);
    // Equal copies keep the first writeBack from taking the loaded contents for a change.
    saved_ = live_;
}

void Sram::fileImage(std::array<uint8_t, kBytes>& out) const {
    for (uint32_t i = 0; i < kWords; ++i) {
        out[2 * i] = static_cast<uint8_t>(saved_[i] >> 8);
        out[2 * i + 1] = static_cast<uint8_t>(saved_[i]);
    }
}

void Sram::writeBack(DataFolder& folder, uint64_t nowUs) {
    // Every change moves sramTime to now, so the idle period starts again; a change seen in this
    // very call is written only under the force flag.
    if (live_ != saved_) {
        saved_ = live_;
        folder.sramDirty = true;
        folder.sramTime = nowUs;
    } else if (!folder.sramDirty) {
        return;
    }
    if (!folder.force && nowUs - folder.sramTime < DataFolder::kIdleWriteBackUs) return;
    std::array<uint8_t, kBytes> file;
    fileImage(file);
    if (folder.writeFile(kFileName, file.data(), kBytes)) {
        folder.sramDirty = false;
        return;
    }
    // Keep the data: try again after another idle period, or at shutdown.
    folder.sramTime = nowUs;
    const HostCallbacks* host = folder.host();
    if (host && host->log) host->log("cannot write sram.dat; it will be tried again");
}

}  // namespace x68k
