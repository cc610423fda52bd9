/*
 * Checks how ControlRom reads a tiny in-memory image through plain offsets, RomTable descriptions
 * and a RomCursor. The strict readers answer a bad offset or index by throwing RomError, which
 * errorOf turns into text so that good and bad reads can share one table. The atRunTime forms
 * return a substitute value instead and count a fault on the ROM object, so the expected counts
 * depend on the reads made before them.
 */
#include "synth/gs88/rom/control_rom.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "synth/gs88/rom/rom_error.hpp"

namespace gs88 {
namespace {

// Only RomError is caught; another exception type escapes and fails the test instead of passing
// for a message.
std::string errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const RomError& e) {
        return e.what();
    }
    return "";
}

// A 16-byte image: 12 34 56 at 0, FF FE at 4, FF FF FF FF at 6, then 00 41 00 42 and two trailing bytes.
std::vector<uint8_t> smallImage() {
    return {0x12, 0x34, 0x56, 0x00, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x41, 0x00, 0x42, 0xA1, 0xB2};
}

TEST(ControlRomReaders, ReadBigEndianValuesAndRefuseTheOutside) {
    const std::vector<uint8_t> bytes = smallImage();
    const ControlRom rom(bytes);
    const RomTable words{4, 1, kRomU16, 0, 0};
    const RomTable signedWords{4, 1, kRomS16, 0, 0};
    const RomTable longs{6, 1, kRomU32, 0, 0};
    const RomTable signedLongs{6, 1, kRomS32, 0, 0};
    // readBiased adds the bias before the range check: index 0 becomes -1 and is refused, index 1
    // becomes 0 and reads 0x12.
    const RomTable biased{0, 4, kRomU8, 0, -1};
    // Record 3 starts at 2 + 3 x 12 = 38, past the 16 bytes, yet elementOffset returns it: the
    // offset is not checked against the image.
    const RomTable recordsOf12{2, 8, kRomRecord, 12, 0};
    // Index 1 is below the count, but its word would start at 14 + 2 = 16, so the image check has
    // to refuse it.
    const RomTable pastTheEnd{14, 2, kRomU16, 0, 0};

    struct Case {
        const char* name;
        // 64 bits keep FF FF FF FF read unsigned (4294967295) apart from the same bytes read
        // signed (-1).
        std::function<int64_t()> read;
        int64_t value;
        const char* error;
    };
    const Case cases[] = {
        {"readU16 at the second-last byte", [&] { return rom.readU16(14); }, 0xA1B2, ""},
        {"readU16 at the last byte", [&] { return rom.readU16(15); }, 0, "control ROM read outside the image"},
        {"readU8 past the end", [&] { return rom.readU8(16); }, 0, "control ROM read outside the image"},
        {"readU24", [&] { return rom.readU24(0); }, 0x123456, ""},
        {"readU32", [&] { return rom.readU32(6); }, 0xFFFFFFFF, ""},
        {"kind 3", [&] { return rom.readElement(signedWords, 0); }, -2, ""},
        {"kind 2", [&] { return rom.readElement(words, 0); }, 65534, ""},
        {"kind 5", [&] { return rom.readElement(signedLongs, 0); }, -1, ""},
        {"kind 4", [&] { return rom.readElement(longs, 0); }, 4294967295, ""},
        {"index at count", [&] { return rom.readElement(words, 1); }, 0, "ROM table index out of range"},
        {"negative index", [&] { return rom.readElement(words, -1); }, 0, "ROM table index out of range"},
        {"bias below 0", [&] { return rom.readBiased(biased, 0); }, 0, "ROM table index out of range"},
        {"bias", [&] { return rom.readBiased(biased, 1); }, 0x12, ""},
        {"record offset", [&] { return int64_t(rom.elementOffset(recordsOf12, 3)); }, 2 + 36, ""},
        {"record scalar", [&] { return rom.readElement(recordsOf12, 3); }, 0, "record tables have no scalar elements"},
        {"table past the image", [&] { return rom.readElement(pastTheEnd, 1); }, 0,
         "control ROM read outside the image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int64_t value = 0;
        EXPECT_EQ(errorOf([&] { value = c.read(); }), c.error);
        if (*c.error == 0) {
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST(ControlRomReaders, StringsKeepZeroBytesAndAdvanceTheCursor) {
    const std::vector<uint8_t> bytes = smallImage();
    const ControlRom rom(bytes);
    RomCursor cursor{&rom, 10};
    // Without the explicit length the expected string would end at the literal's first zero byte.
    EXPECT_EQ(rom.readString(cursor, 4), std::string("\0A\0B", 4));
    EXPECT_EQ(cursor.position, 14u);
    EXPECT_EQ(errorOf([&] { rom.readString(cursor, 3); }), "control ROM read outside the image");
}

TEST(ControlRomReaders, RunTimeFormTakesTheNearestElementAndCountsIt) {
    const std::vector<uint8_t> bytes = smallImage();
    const ControlRom rom(bytes);
    const RomTable table{0, 3, kRomU8, 0, 0};
    const RomTable records{0, 3, kRomRecord, 4, 0};
    EXPECT_EQ(rom.readElement(atRunTime, table, 1), 0x34);
    EXPECT_EQ(rom.faults().count(), 0u);
    // Index 7 is clamped to the last element, 2, and counts as the first fault.
    EXPECT_EQ(rom.readElement(atRunTime, table, 7), 0x56);
    EXPECT_EQ(rom.readElement(atRunTime, table, -5), 0x12);
    EXPECT_EQ(rom.readBiased(atRunTime, RomTable{0, 3, kRomU8, 0, -4}, 0), 0x12);
    // A record table has no nearest scalar, so the result is 0, and this is the fourth fault.
    EXPECT_EQ(rom.readElement(atRunTime, records, 0), 0);
    EXPECT_EQ(rom.faults().count(), 4u);
}

}  // namespace
}  // namespace gs88
