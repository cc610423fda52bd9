#pragma once
// The RP5C15 real-time clock at 0xE8A000. Its time registers always show the host's local time at the moment of
// the read; the emulated machine cannot set the clock. Bank 1 (alarm, 12/24-hour select) is plain storage.

#include <array>
#include <cstdint>

#include "machine/io_device.hpp"

namespace x68k {

struct LocalTime {
    int32_t year = 1980;  // four digits
    int32_t month = 1;    // 1..12
    int32_t day = 1;      // 1..31
    int32_t weekday = 0;  // 0 = Sunday
    int32_t hour = 0;     // 0..23
    int32_t minute = 0;
    int32_t second = 0;
};

class Rtc final : public IoDevice {
public:
    using TimeSource = LocalTime (*)();

    // The C library's local calendar time.
    static LocalTime hostLocalTime();

    // Where the time registers read from; the host's local time unless replaced.
    void setTimeSource(TimeSource source) { timeSource_ = source ? source : &hostLocalTime; }
    // Bank 1 cleared except the 12/24-hour select (24-hour), timer enabled, bank 0 selected.
    void reset();

    uint16_t read(uint32_t index, uint16_t mask) override;
    void write(uint32_t index, uint16_t value, uint16_t mask) override;

private:
    uint8_t timeRegister(uint32_t r, const LocalTime& t) const;

    TimeSource timeSource_ = &hostLocalTime;
    std::array<uint8_t, 13> bank1_{};
    uint8_t mode_ = 8;
};

}  // namespace x68k
