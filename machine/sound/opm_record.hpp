#pragma once
// The OPM's time-stamped register-write record, as the device hands it to the renderer or the host:
// bits 0-31 the 62500 Hz sample position, bits 32-39 the kind, 40-47 the register number, 48-55 the value.

#include <cstdint>

namespace x68k {

enum class OpmRecordKind : uint8_t {
    RegisterWrite = 0,
    TimerAExpired = 1,  // the CSM key-on
    EngineReset = 2,
    OutputLevel = 3,  // level in the value byte
};

struct OpmRecord {
    uint32_t position;
    OpmRecordKind kind;
    uint8_t reg;
    uint8_t value;

    constexpr uint64_t pack() const {
        return uint64_t{position} | uint64_t{static_cast<uint8_t>(kind)} << 32 | uint64_t{reg} << 40 |
               uint64_t{value} << 48;
    }
    static constexpr OpmRecord unpack(uint64_t bits) {
        return {static_cast<uint32_t>(bits), static_cast<OpmRecordKind>(static_cast<uint8_t>(bits >> 32)),
                static_cast<uint8_t>(bits >> 40), static_cast<uint8_t>(bits >> 48)};
    }
};

}  // namespace x68k
