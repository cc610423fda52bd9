#pragma once
// The SCSI expansion board's window at 0xEA0000, present only when its 8 KB ROM was loaded: the protocol
// controller's registers in the first 32 bytes, the ROM behind them.

#include <array>
#include <cstdint>

#include "machine/io_device.hpp"
#include "machine/storage/spc.hpp"

namespace x68k {

class ScsiBoard final : public IoDevice {
public:
    static constexpr uint32_t kRomBytes = 8192;
    static constexpr const char* kRomName = "scsiexrom.dat";
    static constexpr uint32_t kVector = 0xF6;

    void setup(Spc* spc) { spc_ = spc; }
    // The ROM file's bytes in file order (big-endian words).
    uint8_t* rom() { return rom_.data(); }

    uint16_t read(uint32_t index, uint16_t mask) override;
    void write(uint32_t index, uint16_t value, uint16_t mask) override;

private:
    static constexpr uint32_t kRegisterWords = 16;

    Spc* spc_ = nullptr;
    std::array<uint8_t, kRomBytes> rom_{};
};

}  // namespace x68k
