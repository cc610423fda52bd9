/*
 * Checks the clock chip's registers against a fixed local time instead of the host's clock, so the
 * expected digits are constants. Register 13 selects the bank: bank 0 shows the time one decimal
 * digit to a register and ignores writes, while bank 1 stores them. The last test alone asks the
 * real host clock.
 */
#include "machine/system/rtc.hpp"

#include <gtest/gtest.h>

namespace x68k {
namespace {

// Monday 21 December 2026, 21:07:45.
LocalTime fixedTime() {
    // Fields run year, month, day, weekday, hour, minute, second, so the 1 in the middle is
    // Monday.
    return LocalTime{2026, 12, 21, 1, 21, 7, 45};
}

class RtcTest : public ::testing::Test {
protected:
    void SetUp() override {
        rtc.setTimeSource(&fixedTime);
        rtc.reset();
    }
    uint8_t reg(uint32_t r) { return static_cast<uint8_t>(rtc.read(r, kLaneOdd) & 0x0F); }
    void writeReg(uint32_t r, uint8_t v) { rtc.write(r, v, kLaneOdd); }

    Rtc rtc;
};

TEST_F(RtcTest, TimeRegistersShowTheHostsLocalTime) {
    // seconds, minutes, hours, weekday, day, month, years since 1980 (46: tens digit not clamped)
    const uint8_t expected[13] = {5, 4, 7, 0, 1, 2, 1, 1, 2, 2, 1, 6, 4};
    for (uint32_t r = 0; r < 13; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(reg(r), expected[r]);
        // The chip drives four data lines, so the upper twelve bits read as ones.
        EXPECT_EQ(rtc.read(r, kLaneOdd) & 0xFFF0, 0xFFF0);
    }
    EXPECT_EQ(reg(13), 8);
    EXPECT_EQ(reg(14), 0);
    EXPECT_EQ(reg(15), 0);
}

TEST_F(RtcTest, RegistersRepeatThroughTheWindow) {
    EXPECT_EQ(reg(16), 5);
    // 1605 modulo 16 is 5, the tens digit of hour 21.
    EXPECT_EQ(reg(16 * 100 + 5), 2);
}

TEST_F(RtcTest, TimeCannotBeSetButBankOneStores) {
    writeReg(0, 0x5);
    EXPECT_EQ(reg(0), 5);  // still the host's seconds
    writeReg(1, 0x9);
    EXPECT_EQ(reg(1), 4);

    writeReg(13, 0x9);      // bank 1
    EXPECT_EQ(reg(10), 1);  // 24-hour select after set-up
    writeReg(0, 0x5);
    writeReg(3, 0x1A);  // only the low nibble is kept
    EXPECT_EQ(reg(0), 5);
    EXPECT_EQ(reg(3), 0xA);
    EXPECT_EQ(reg(13), 9);
    writeReg(11, 0x3);
    // 46 % 4 is 2, not the 3 just written.
    EXPECT_EQ(reg(11), 46 % 4);  // the leap-year counter follows the host date

    writeReg(13, 0x8);
    EXPECT_EQ(reg(0), 5);
    // Bank 0 shows the minutes' tens digit here, not the 0xA kept in bank 1.
    EXPECT_EQ(reg(3), 0);
}

TEST_F(RtcTest, EvenLaneWritesAreIgnored) {
    rtc.write(13, 0x0100, kLaneEven);
    EXPECT_EQ(reg(13), 8);
}

TEST_F(RtcTest, ResetRestoresBankOneAndMode) {
    writeReg(13, 0x1);
    writeReg(2, 0x7);
    rtc.reset();
    EXPECT_EQ(reg(13), 8);
    writeReg(13, 0x1);
    EXPECT_EQ(reg(2), 0);
}

TEST(Rtc, HostLocalTimeIsAPlausibleCalendarDate) {
    const LocalTime t = Rtc::hostLocalTime();
    EXPECT_GE(t.year, 2020);
    EXPECT_GE(t.month, 1);
    EXPECT_LE(t.month, 12);
    EXPECT_GE(t.day, 1);
    EXPECT_LE(t.day, 31);
    EXPECT_LE(t.weekday, 6);
}

}  // namespace
}  // namespace x68k
