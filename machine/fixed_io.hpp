#pragma once
// A device window with nothing behind it that the software probes: every read gives the same byte, writes are
// ignored.

#include <cstdint>

#include "machine/io_device.hpp"

namespace x68k {

class FixedIo final : public IoDevice {
public:
    FixedIo() = default;
    explicit FixedIo(uint8_t value) : value_(value) {}

    uint16_t read(uint32_t, uint16_t) override { return static_cast<uint16_t>(0xFF00 | value_); }
    void write(uint32_t, uint16_t, uint16_t) override {}

private:
    uint8_t value_ = 0xFF;
};

}  // namespace x68k
