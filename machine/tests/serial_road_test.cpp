// The roads of the serial devices through the whole machine: a stand-in IPL program of ours drives the devices
// through the bus and takes their interrupts, as the machine's own software would.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "machine/tests/machine_fixture.hpp"

namespace x68k {
namespace {

using test::Routine;

struct Timed {
    uint8_t byte;
    uint64_t at;
};

class SerialRoadTest : public test::MachineFixture {
protected:
    // Records each byte a handler reports, with the machine time of the report.
    void recordReceived() {
        port.onReceived = [this](uint8_t byte) { received.push_back({byte, machine.scheduler().currentTime()}); };
    }

    std::vector<Timed> received;
};

TEST_F(SerialRoadTest, AKeyPressAndReleaseReachTheLevelSixHandlerAByteTimeApart) {
    boot(Routine::Keyboard);
    recordReceived();
    runFrame();  // the program sets up the MFP and enables the keyboard
    ASSERT_TRUE(machine.keyboard().enabled());
    const uint64_t pressedAt = machine.scheduler().now();
    machine.keyboard().key(0x1E, true);
    machine.keyboard().key(0x1E, false);
    runFrame();
    EXPECT_EQ(receivedBytes(), (std::vector<uint8_t>{0x1E, 0x9E}));
    ASSERT_EQ(received.size(), 2u);
    // The handler runs within a few instructions of the byte's arrival.
    EXPECT_GE(received[0].at, pressedAt);
    EXPECT_LT(received[0].at - pressedAt, 30'000'000u);
    const double spacing = static_cast<double>(received[1].at - received[0].at);
    EXPECT_NEAR(spacing, 4'166'667'000.0, 10'000'000.0);  // 2400 baud, within 10 us of handler latency
    EXPECT_EQ(machine.keyboard().sentCount(), 2u);
    EXPECT_FALSE(machine.mfp().lineOn());
}

TEST_F(SerialRoadTest, AHeldKeyRepeatsFrameByFrameOnTheHostClock) {
    boot(Routine::Keyboard);
    runFrame();
    host.clockUs = 10'000'000;
    machine.keyboard().key(0x20, true);
    for (uint64_t us = 10'000'000; us <= 10'800'000; us += 16'667) {
        host.clockUs = us;
        runFrame();
    }
    // 500 ms to the first repeat, then every 110 ms: repeats at 0.5, 0.61 and 0.72 s.
    EXPECT_EQ(receivedBytes(), (std::vector<uint8_t>{0x20, 0x20, 0x20, 0x20}));
}

}  // namespace
}  // namespace x68k
