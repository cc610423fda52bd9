/*
 * Answers clock reads one decimal digit at a time from a fresh sample of the time source. The mode
 * register's bit 0 chooses between those live digits and a small store that software can write.
 * Writes aimed at the live digits are dropped.
 */
#include "machine/system/rtc.hpp"

#include <ctime>

namespace x68k {

namespace {

constexpr uint32_t kMode = 13;
constexpr uint8_t kBank1 = 0x01;
constexpr uint32_t kLeapYearCounter = 11;
constexpr uint32_t kHourSelect = 10;

uint8_t nibble(int32_t value) {
    return static_cast<uint8_t>(value & 0x0F);
}

int32_t yearsSince1980(const LocalTime& t) {
    // Years before 1980 count as 0, which keeps the digits and the leap-year remainder from going
    // negative.
    return t.year >= 1980 ? t.year - 1980 : 0;
}

}  // namespace

LocalTime Rtc::hostLocalTime() {
    const std::time_t now = std::time(nullptr);
    const std::tm* tm = std::localtime(&now);
    // If the conversion fails, the struct's defaults apply: 1 January 1980, midnight.
    if (!tm) return LocalTime{};
    return LocalTime{tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday, tm->tm_wday, tm->tm_hour, tm->tm_min, tm->tm_sec};
}

void Rtc::reset() {
    bank1_.fill(0);
    bank1_[kHourSelect] = 1;
    mode_ = 8;
}

uint8_t Rtc::timeRegister(uint32_t r, const LocalTime& t) const {
    switch (r) {
        case 0:
            return nibble(t.second % 10);
        case 1:
            return nibble(t.second / 10);
        case 2:
            return nibble(t.minute % 10);
        case 3:
            return nibble(t.minute / 10);
        case 4:
            return nibble(t.hour % 10);
        case 5:
            return nibble(t.hour / 10);
        case 6:
            return nibble(t.weekday);
        case 7:
            return nibble(t.day % 10);
        case 8:
            return nibble(t.day / 10);
        case 9:
            return nibble(t.month % 10);
        case 10:
            return nibble(t.month / 10);
        case 11:
            // Ones come before tens, as in the pairs above: 2037 is 57 years on, so register 11
            // gives 7 and register 12 gives 5.
            return nibble(yearsSince1980(t) % 10);
        case 12:
            return nibble(yearsSince1980(t) / 10);
        default:
            return 0;
    }
}

uint16_t Rtc::read(uint32_t index, uint16_t) {
    // Registers repeat every 16 words; 14 and 15 hold nothing and read as 0xFFF0.
    const uint32_t r = index & 15;
    uint8_t value = 0;
    if (r == kMode) {
        value = mode_;
    } else if (r < kMode) {
        if (mode_ & kBank1) {
            // The leap-year counter follows the host's date even in bank 1.
            value = r == kLeapYearCounter ? nibble(yearsSince1980(timeSource_()) % 4) : bank1_[r];
        } else {
            value = timeRegister(r, timeSource_());
        }
    }
    return static_cast<uint16_t>(0xFFF0 | (value & 0x0F));
}

void Rtc::write(uint32_t index, uint16_t value, uint16_t mask) {
    if (!(mask & kLaneOdd)) return;
    const uint32_t r = index & 15;
    const uint8_t v = static_cast<uint8_t>(value & 0x0F);
    if (r == kMode) {
        mode_ = v;
    } else if (r < kMode && (mode_ & kBank1)) {
        // A value stored at the leap-year counter is not seen again, because read computes that
        // register: 2023 gives 43 % 4 = 3.
        bank1_[r] = v;
    }
}

}  // namespace x68k
