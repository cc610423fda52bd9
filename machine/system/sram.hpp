#pragma once
// The 16 KB battery-backed SRAM at 0xED0000, kept in "sram.dat" in the data folder. The machine writes the file
// back once the contents have stopped changing for two seconds of host time, and at once at shutdown.

#include <array>
#include <cstdint>

#include "machine/host_face/data_folder.hpp"
#include "machine/host_face/host_callbacks.hpp"
#include "machine/io_device.hpp"

namespace x68k {

class Sram final : public IoDevice {
public:
    static constexpr uint32_t kBytes = 16384;
    static constexpr uint32_t kWords = kBytes / 2;
    static constexpr const char* kFileName = "sram.dat";

    Sram();

    uint16_t read(uint32_t index, uint16_t mask) override;
    void write(uint32_t index, uint16_t value, uint16_t mask) override;

    // Set by the system port exactly while its register 6 holds 0x31.
    void setWriteEnable(bool on) { writeEnable_ = on; }
    bool writeEnabled() const { return writeEnable_; }

    // True when the first eight bytes carry the signature that the IPL ROM writes when it initialises SRAM.
    bool isInitialized() const;
    // Byte access in the X68000's byte order, without the write-enable check.
    uint8_t readByte(uint32_t offset) const;
    void writeByte(uint32_t offset, uint8_t value);

    // Both copies blank (all 0xFF), then the live copy from folder/sram.dat when that file gives exactly 16384
    // bytes.
    void load(const HostCallbacks* host, const char* folder);

    // The persistence step at host time nowUs: a change since the last call marks SRAM dirty; a dirty SRAM is
    // written once it has been unchanged for the idle time, or at once with the folder's force flag. A failed
    // write keeps it dirty and is retried after the next idle period (or at shutdown), one log line each time.
    void writeBack(DataFolder& folder, uint64_t nowUs);

private:
    void fileImage(std::array<uint8_t, kBytes>& out) const;

    std::array<uint16_t, kWords> live_;
    std::array<uint16_t, kWords> saved_;
    bool writeEnable_ = false;
};

}  // namespace x68k
