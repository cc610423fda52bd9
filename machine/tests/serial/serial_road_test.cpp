// The roads of the serial devices through the whole machine: a stand-in IPL program of ours drives the devices
// through the bus and takes their interrupts, as the machine's own software would.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "machine/host_face/host_functions.hpp"
#include "machine/tests/kit/machine_fixture.hpp"

namespace x68k {
namespace {

using test::Routine;

constexpr uint64_t kMs = 1'000'000'000;  // picoseconds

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
    runFor(20 * kMs);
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

TEST_F(SerialRoadTest, AMousePacketReachesTheLevelFiveHandlerThroughTheScc) {
    boot(Routine::Mouse);
    recordReceived();
    machine.mouse().move(5, -3, false, true);
    machine.mouse().move(300, 0, false, true);  // beyond a byte: clamped and flagged
    runFor(20 * kMs);
    EXPECT_EQ(receivedBytes(), (std::vector<uint8_t>{0x11, 0x7F, 0xFD}));
    ASSERT_EQ(received.size(), 3u);
    for (int i = 1; i < 3; ++i) {
        SCOPED_TRACE(i);
        // 11 bits at 4800 baud, within 10 us of handler latency.
        EXPECT_NEAR(static_cast<double>(received[i].at - received[i - 1].at), 2'291'667'000.0, 10'000'000.0);
    }
    EXPECT_FALSE(machine.scc().lineOn());
    EXPECT_EQ(machine.scc().fifoCount(Scc::kChannelB), 0);
}

TEST_F(SerialRoadTest, RandomRegisterWritesFromTheBusLeaveTheMachineRunning) {
    boot(Routine::Keyboard);
    runFrame();
    struct Window {
        uint32_t first;
        uint32_t bytes;
    };
    // MFP, system port, SCC and MIDI board registers, with some bytes beyond each.
    const Window windows[] = {{0xE88000, 0x40}, {0xE8E000, 0x10}, {0xE98000, 0x10}, {0xEAFA00, 0x20}};
    std::mt19937 random(2024);
    for (int frame = 0; frame < 30; ++frame) {
        for (int i = 0; i < 500; ++i) {
            const Window& w = windows[random() % 4];
            const uint32_t address = w.first + random() % w.bytes;
            if (random() % 3 == 0) {
                machine.bus().read8(address);
            } else {
                machine.bus().write8(address, static_cast<uint8_t>(random()));
            }
        }
        machine.keyboard().key(static_cast<int32_t>(random() % 0x80), random() & 1);
        machine.mouse().move(static_cast<int32_t>(random()), static_cast<int32_t>(random()), random() & 1,
                             random() & 1);
        const FrameResult result = runFrame();
        ASSERT_EQ(result.valid, 1);
    }
    EXPECT_GT(ramLong(test::kLoopCountAddress), 0u);
}

// A MIDI sink that records each message with the machine time it arrived at, and a host that answers whether a
// module is connected.
class MidiRoadTest : public SerialRoadTest {
protected:
    void SetUp() override {
        SerialRoadTest::SetUp();
        active = this;
        callbacks = *host.callbacks();
        callbacks.midi_out = &record;
    }
    void TearDown() override {
        registerHostFunctions(HostFunctions{});
        active = nullptr;
    }

    static void record(const uint8_t* bytes, int32_t length) {
        active->sent.push_back(
            {std::vector<uint8_t>(bytes, bytes + length), active->machine.scheduler().currentTime()});
    }
    static int32_t sc88ProConnected() { return 3; }
    static int32_t noModule() { return 0; }

    struct Message {
        std::vector<uint8_t> bytes;
        uint64_t at;
    };

    static inline MidiRoadTest* active = nullptr;
    HostCallbacks callbacks{};
    std::vector<Message> sent;
};

TEST_F(MidiRoadTest, AProgramsBytesLeaveAsCompleteMessagesAtTheWireRate) {
    registerHostFunctions({&sc88ProConnected, nullptr, nullptr, nullptr});
    boot(Routine::Midi, &callbacks);
    runFor(20 * kMs);
    using Bytes = std::vector<uint8_t>;
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].bytes, (Bytes{0x90, 0x3C, 0x64}));
    EXPECT_EQ(sent[1].bytes, (Bytes{0x90, 0x3C, 0x00}));
    EXPECT_EQ(sent[2].bytes, Bytes{0xF8});
    EXPECT_EQ(sent[3].bytes, (Bytes{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}));
    // One byte each 320 us from the first write: each message leaves with its last byte, the 3rd, 5th, 10th
    // and 17th.
    constexpr uint64_t kByte = 320'000'000;
    const uint64_t firstWrite = sent[0].at - 3 * kByte;
    EXPECT_LT(firstWrite, 1'000'000'000u);  // the program's first millisecond, after its vector set-up
    EXPECT_EQ(sent[1].at - firstWrite, 5 * kByte);
    EXPECT_EQ(sent[2].at - firstWrite, 10 * kByte);
    EXPECT_EQ(sent[3].at - firstWrite, 17 * kByte);
    // Meanwhile the general timer interrupted every millisecond since the program started it.
    const uint64_t ms = machine.scheduler().now() / kMs;
    EXPECT_NEAR(static_cast<double>(ramLong(test::kMidiTimerCountAddress)), static_cast<double>(ms), 1.0);
    EXPECT_EQ(machine.midiBoard().interruptStatus() & MidiBoard::kGeneralTimer, 0);
}

TEST_F(MidiRoadTest, NothingIsSentWithoutAConnectedModule) {
    for (bool registered : {false, true}) {
        SCOPED_TRACE(registered);
        sent.clear();
        registerHostFunctions({registered ? &noModule : nullptr, nullptr, nullptr, nullptr});
        boot(Routine::Midi, &callbacks);
        runFor(20 * kMs);
        EXPECT_TRUE(sent.empty());
        // The board itself runs the same.
        const uint64_t ms = machine.scheduler().now() / kMs;
        EXPECT_NEAR(static_cast<double>(ramLong(test::kMidiTimerCountAddress)), static_cast<double>(ms), 1.0);
        EXPECT_EQ(machine.midiBoard().fifoCount(), 0);
    }
}

}  // namespace
}  // namespace x68k
