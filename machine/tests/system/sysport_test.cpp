/*
 * Exercises the Sysport registers through single-byte accesses and checks three outcomes: the
 * value read back, the write gate of a real Sram, and the calls made to two listeners. SetUp
 * connects the SRAM and both listeners before each test, and the listeners append to vectors, so
 * the number and order of calls are checked too.
 */
#include "machine/system/sysport.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace x68k {
namespace {

class SysportTest : public ::testing::Test {
protected:
    void SetUp() override {
        port.setup(&sram);
        port.setContrastListener(&recordContrast, this);
        port.setHighResolutionListener(&recordHighResolution, this);
    }
    static void recordContrast(void* context, uint8_t c) { static_cast<SysportTest*>(context)->contrasts.push_back(c); }
    static void recordHighResolution(void* context, bool on) {
        static_cast<SysportTest*>(context)->highResolution.push_back(on);
    }
    void put(uint32_t n, uint8_t v) { port.write(n, v, kLaneOdd); }
    uint16_t get(uint32_t n) { return port.read(n, kLaneOdd); }

    Sram sram;
    Sysport port;
    std::vector<uint8_t> contrasts;
    std::vector<bool> highResolution;
};

TEST_F(SysportTest, ContrastIsFourBitsAndGoesToTheVideoController) {
    put(0, 0xFA);
    EXPECT_EQ(get(0), 0xFF0A);
    EXPECT_EQ(contrasts, std::vector<uint8_t>{0x0A});
}

TEST_F(SysportTest, RegisterSixOpensSramWritesOnlyFor0x31) {
    struct Case {
        uint8_t value;
        bool open;
    };
    // 0xB1 is 0x31 with bit 7 added and must not open the gate, so the whole byte is compared.
    const Case cases[] = {{0x31, true}, {0x30, false}, {0x31, true}, {0x00, false}, {0xB1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        put(6, c.value);
        EXPECT_EQ(sram.writeEnabled(), c.open);
        EXPECT_EQ(get(6), 0xFFFF);
    }
}

TEST_F(SysportTest, RegisterThreeDrivesTheHighResolutionLineAndReadsFixed) {
    put(3, 0x02);
    put(3, 0x08);
    EXPECT_EQ(highResolution, (std::vector<bool>{true, false}));
    EXPECT_EQ(get(3), 0xFF08);
    // Only bit 3 of the 0xFF is kept, so the read gives 0x08 under a high byte of ones.
    put(1, 0xFF);
    EXPECT_EQ(get(1), 0xFF08);
    for (uint32_t n : {2u, 4u, 5u, 7u, 100u}) EXPECT_EQ(get(n), 0xFFFF);
}

TEST_F(SysportTest, EvenByteWritesAreIgnoredAndResetClosesEverything) {
    port.write(6, 0x3100, kLaneEven);
    EXPECT_FALSE(sram.writeEnabled());
    put(6, 0x31);
    put(0, 0x05);
    put(1, 0x08);
    port.reset();
    EXPECT_FALSE(sram.writeEnabled());
    EXPECT_EQ(get(0), 0xFF00);
    EXPECT_EQ(get(1), 0xFF00);
    // Register 3 was not written here, so this one entry comes from reset() itself.
    EXPECT_EQ(highResolution, std::vector<bool>{false});
}

}  // namespace
}  // namespace x68k
