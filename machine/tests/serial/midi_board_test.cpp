#include "machine/serial/midi_board.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace x68k {
namespace {

constexpr uint64_t kUs = 1'000'000;  // picoseconds

struct Sent {
    std::vector<uint8_t> bytes;
    uint64_t at;
};

// A board on its own scheduler whose host records every message with its machine time; a module is connected
// unless the test says otherwise.
class MidiBoardTest : public ::testing::Test {
protected:
    void SetUp() override {
        active = this;
        moduleConnected = true;
        sent.clear();
        lineChanges.clear();
        callbacks.midi_out = &recordMidi;
        scheduler.reset(nullptr, nullptr, nullptr);
        board.setup(&scheduler, &callbacks, &recordLine, this, &connected);
    }
    void TearDown() override { active = nullptr; }

    static bool connected() { return active->moduleConnected; }
    static void recordMidi(const uint8_t* bytes, int32_t length) {
        active->sent.push_back({std::vector<uint8_t>(bytes, bytes + length), active->scheduler.now()});
    }
    static void recordLine(void* context, bool on) { static_cast<MidiBoardTest*>(context)->lineChanges.push_back(on); }

    void reg(uint32_t n, uint8_t v) { board.write(MidiBoard::kFirstRegisterIndex + n, v, kLaneOdd); }
    uint8_t get(uint32_t n) { return static_cast<uint8_t>(board.read(MidiBoard::kFirstRegisterIndex + n, kLaneOdd)); }
    // Writes group register g × 10 + n (n = 4..7).
    void groupReg(uint8_t g, uint32_t n, uint8_t v) {
        reg(1, g);
        reg(n, v);
    }
    uint8_t getGroup(uint8_t g, uint32_t n) {
        reg(1, g);
        return get(n);
    }
    void enableTransmit() {
        groupReg(4, 4, 0x08);  // TRR
        groupReg(4, 5, 0x00);  // TMR
        groupReg(5, 5, 0x01);  // TCR: transmit on
    }
    // Feeds the bytes through the FIFO as a program polling the transmit status would, then lets the wire empty.
    void transmit(const std::vector<uint8_t>& bytes) {
        std::size_t next = 0;
        while (next < bytes.size()) {
            while (next < bytes.size() && (getGroup(5, 4) & 0x40)) groupReg(5, 6, bytes[next++]);
            scheduler.runUntil(scheduler.currentTime() + MidiBoard::kBytePs);
        }
        scheduler.runUntil(scheduler.currentTime() + 17 * MidiBoard::kBytePs);
    }
    std::vector<std::vector<uint8_t>> messages() const {
        std::vector<std::vector<uint8_t>> m;
        for (const Sent& s : sent) m.push_back(s.bytes);
        return m;
    }

    static inline MidiBoardTest* active = nullptr;
    bool moduleConnected = true;
    HostCallbacks callbacks{};
    Scheduler scheduler;
    MidiBoard board;
    std::vector<Sent> sent;
    std::vector<bool> lineChanges;
};

using Bytes = std::vector<uint8_t>;

TEST_F(MidiBoardTest, RunningStatusIsExpandedAndEachMessageLeavesWithItsLastByte) {
    enableTransmit();
    scheduler.runUntil(100 * kUs);
    for (uint8_t b : {0x90, 0x3C, 0x64, 0x3C, 0x00}) groupReg(5, 6, b);
    scheduler.runUntil(10'000 * kUs);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].bytes, (Bytes{0x90, 0x3C, 0x64}));
    EXPECT_EQ(sent[1].bytes, (Bytes{0x90, 0x3C, 0x00}));
    EXPECT_EQ(sent[0].at, 100 * kUs + 960 * kUs);
    EXPECT_EQ(sent[1].at, 100 * kUs + 1600 * kUs);
}

TEST_F(MidiBoardTest, ASysExArrivesWholeAndARealTimeByteInsideItGoesAlone) {
    enableTransmit();
    transmit({0xF0, 0x41, 0x10, 0xF8, 0x42, 0x12, 0xF7, 0xFE, 0xC5, 0x07, 0x08});
    EXPECT_EQ(messages(),
              (std::vector<Bytes>{{0xF8}, {0xF0, 0x41, 0x10, 0x42, 0x12, 0xF7}, {0xFE}, {0xC5, 0x07}, {0xC5, 0x08}}));
    EXPECT_EQ(board.droppedSysEx(), 0);
}

TEST_F(MidiBoardTest, SystemCommonMessagesTakeTheirOwnLengthsAndClearRunningStatus) {
    enableTransmit();
    transmit({0x80, 0x40, 0x00, 0xF2, 0x10, 0x20, 0x30, 0xF1, 0x05, 0xF3,
              0x02, 0xF6, 0xD1, 0x7F, 0x70, 0xF7, 0xE0, 0x00, 0x40, 0x01});
    EXPECT_EQ(messages(), (std::vector<Bytes>{{0x80, 0x40, 0x00},
                                              {0xF2, 0x10, 0x20},
                                              {0xF1, 0x05},
                                              {0xF3, 0x02},
                                              {0xF6},
                                              {0xD1, 0x7F},
                                              {0xD1, 0x70},
                                              {0xF7},
                                              {0xE0, 0x00, 0x40}}));
    // 0x30 after the song position and the 0x01 with no second data byte are not messages.
}

TEST_F(MidiBoardTest, ASysExLongerThanTheLimitIsDroppedAndTheNextMessagesPass) {
    enableTransmit();
    Bytes longSysEx{0xF0};
    longSysEx.resize(4999, 0x55);
    longSysEx.push_back(0xF7);
    for (uint8_t b : {0x90, 0x40, 0x7F}) longSysEx.push_back(b);
    transmit(longSysEx);
    EXPECT_EQ(messages(), (std::vector<Bytes>{{0x90, 0x40, 0x7F}}));
    EXPECT_EQ(board.droppedSysEx(), 1);
    // The longest SysEx that fits is 4096 bytes with its F0 and F7.
    Bytes longest{0xF0};
    longest.resize(4095, 0x11);
    longest.push_back(0xF7);
    transmit(longest);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].bytes, longest);
    Bytes oneTooMany{0xF0};
    oneTooMany.resize(4096, 0x11);
    oneTooMany.push_back(0xF7);
    transmit(oneTooMany);
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_EQ(board.droppedSysEx(), 2);
}

TEST_F(MidiBoardTest, AStatusByteCutsAnUnfinishedSysExShort) {
    enableTransmit();
    transmit({0xF0, 0x43, 0x10, 0xB0, 0x07, 0x64, 0x01, 0xF7});
    EXPECT_EQ(messages(), (std::vector<Bytes>{{0xB0, 0x07, 0x64}, {0xF7}}));
    EXPECT_EQ(board.droppedSysEx(), 1);
}

TEST_F(MidiBoardTest, WithNoModuleNothingIsSentButTimingAndInterruptsAreTheSame) {
    for (bool module : {true, false}) {
        SCOPED_TRACE(module);
        SetUp();
        moduleConnected = module;
        groupReg(0, 5, 0x02);  // IMR: interrupts on
        groupReg(0, 6, 0x40);  // IER: transmit FIFO empty
        enableTransmit();
        reg(3, 0x40);  // acknowledge the empty FIFO of the reset
        EXPECT_FALSE(board.lineOn());
        groupReg(5, 6, 0x90);
        groupReg(5, 6, 0x3C);
        groupReg(5, 6, 0x64);
        EXPECT_FALSE(board.lineOn());
        EXPECT_EQ(getGroup(5, 4), 0x41);  // two bytes waiting, one on the wire
        scheduler.runUntil(640 * kUs);
        EXPECT_TRUE(board.lineOn());  // the last byte went on the wire: the FIFO is empty
        EXPECT_EQ(getGroup(5, 4), 0xC1);
        scheduler.runUntil(960 * kUs);
        EXPECT_EQ(getGroup(5, 4), 0xC0);
        EXPECT_EQ(sent.size(), module ? 1u : 0u);
    }
    // Without a sink the board runs the same and sends nothing.
    SetUp();
    callbacks.midi_out = nullptr;
    enableTransmit();
    transmit({0x90, 0x3C, 0x64});
    EXPECT_TRUE(sent.empty());
}

TEST_F(MidiBoardTest, TheFifoTakesSixteenBytesOnlyInTheAcceptedTransmitSetting) {
    groupReg(5, 5, 0x00);  // transmit off: bytes wait
    for (int i = 0; i < 5; ++i) groupReg(5, 6, 0x10);
    EXPECT_EQ(board.fifoCount(), 0);  // TRR is 0: lost
    groupReg(4, 4, 0x08);
    groupReg(4, 5, 0x02);  // a TMR bit the FIFO refuses
    groupReg(5, 6, 0x10);
    EXPECT_EQ(board.fifoCount(), 0);
    groupReg(4, 5, 0x00);
    for (int i = 0; i < 20; ++i) groupReg(5, 6, static_cast<uint8_t>(i));
    EXPECT_EQ(board.fifoCount(), 16);
    EXPECT_EQ(getGroup(5, 4), 0x00);
    EXPECT_FALSE(board.busy());
    scheduler.runUntil(10'000 * kUs);
    EXPECT_TRUE(sent.empty());
    groupReg(5, 5, 0x80);  // flush
    EXPECT_EQ(board.fifoCount(), 0);
    EXPECT_EQ(getGroup(5, 4), 0xC0);
    EXPECT_EQ(board.interruptStatus() & MidiBoard::kTransmitEmpty, MidiBoard::kTransmitEmpty);
}

TEST_F(MidiBoardTest, ResetLeavesAnEmptyFifoAndTheClockRunning) {
    EXPECT_EQ(get(2), 0x40);
    EXPECT_EQ(getGroup(5, 4), 0xC0);
    EXPECT_EQ(get(0), 0x10);  // no source
    enableTransmit();
    groupReg(0, 4, 0xA0);
    groupReg(5, 6, 0x90);
    reg(1, 0x85);  // reset, then group 5
    EXPECT_EQ(get(1), 0x05);
    EXPECT_EQ(board.fifoCount(), 0);
    EXPECT_FALSE(board.busy());
    EXPECT_EQ(get(2), 0x40);
    EXPECT_EQ(get(0), 0x10);  // IOR cleared
    EXPECT_EQ(board.playbackCounter(), -0x8000);
    EXPECT_EQ(board.clickCounter(), 128);
    EXPECT_EQ(scheduler.slot(board.slots()[0]).due, kNever);
    EXPECT_EQ(scheduler.slot(board.slots()[2]).due, 131'072 * kUs);  // the idle MIDI clock
    EXPECT_FALSE(lineChanges.back());
}

TEST_F(MidiBoardTest, TheVectorNamesTheHighestEnabledSource) {
    groupReg(0, 4, 0xFF);  // IOR: vector base 0xE0
    groupReg(0, 6, 0xFF);
    EXPECT_EQ(get(0), 0xF0);  // ISR bit 6 is set, but IMR keeps the board quiet
    EXPECT_FALSE(board.lineOn());
    groupReg(0, 5, 0x02);
    EXPECT_TRUE(board.lineOn());
    EXPECT_EQ(get(0), 0xEC);  // source 6
    EXPECT_EQ(board.vector(), 0xEC);
    groupReg(8, 4, 1);  // GTR = 1 unit
    groupReg(8, 5, 0x80);
    scheduler.runUntil(8 * kUs);
    EXPECT_EQ(get(0), 0xEE);  // source 7
    reg(3, 0x80);
    EXPECT_EQ(get(0), 0xEC);
    reg(3, 0xFF);
    EXPECT_FALSE(board.lineOn());
    EXPECT_EQ(get(0), 0xF0);
    EXPECT_EQ(get(3), 0xFF);  // the last byte written
}

TEST_F(MidiBoardTest, TheGeneralTimerRepeatsUntilStoppedWithZero) {
    groupReg(8, 4, 125);   // 125 × 8 us = 1 ms
    groupReg(8, 5, 0x00);  // stored only
    scheduler.runUntil(5'000 * kUs);
    EXPECT_EQ(board.interruptStatus() & MidiBoard::kGeneralTimer, 0);
    groupReg(8, 5, 0x80);
    std::vector<uint64_t> fired;
    for (uint64_t t = 5'000 * kUs; t <= 8'000 * kUs; t += 1 * kUs) {
        scheduler.runUntil(t);
        if (board.interruptStatus() & MidiBoard::kGeneralTimer) {
            fired.push_back(t - 5'000 * kUs);
            reg(3, MidiBoard::kGeneralTimer);
        }
    }
    EXPECT_EQ(fired, (std::vector<uint64_t>{1'000 * kUs, 2'000 * kUs, 3'000 * kUs}));
    groupReg(8, 4, 0);
    groupReg(8, 5, 0x80);
    EXPECT_EQ(scheduler.slot(board.slots()[1]).due, kNever);
}

TEST_F(MidiBoardTest, TheMidiClockDrivesTheClickRecordAndPlaybackCounters) {
    groupReg(6, 7, 0x83);  // CDR: a click every 3 periods, counted from now
    groupReg(8, 6, 250);   // MTR = 2 ms
    groupReg(8, 7, 0x00);
    groupReg(7, 5, 0x04);  // SCR: four clock ticks per period
    groupReg(7, 6, 10);    // SPR = 10
    groupReg(7, 5, 0x14);  // playback counter = 0
    groupReg(7, 5, 0x24);  // += SPR
    EXPECT_EQ(board.playbackCounter(), 10);
    std::vector<uint64_t> clicks;
    uint64_t playbackAt = 0;
    uint64_t recordOverflowAt = 0;
    for (uint64_t t = 0; t <= 130'000 * kUs; t += 500'000) {
        scheduler.runUntil(t);
        const uint8_t isr = board.interruptStatus();
        if (isr & MidiBoard::kClickCounter) clicks.push_back(t);
        if ((isr & MidiBoard::kPlaybackCounter) && !playbackAt) playbackAt = t;
        if ((isr & MidiBoard::kRecordOverflow) && !recordOverflowAt) recordOverflowAt = t;
        reg(3, MidiBoard::kClickCounter);
    }
    ASSERT_GE(clicks.size(), 2u);
    EXPECT_EQ(clicks[0], 6'000 * kUs);
    EXPECT_EQ(clicks[1], 12'000 * kUs);
    EXPECT_EQ(playbackAt, 11 * 500 * kUs);       // ten ticks down to 0, the eleventh raises it
    EXPECT_EQ(recordOverflowAt, 128'000 * kUs);  // 256 ticks of 0.5 ms
    EXPECT_EQ(getGroup(7, 4), board.recordCounter());
    // IMR bit 3 keeps the click counter quiet.
    groupReg(0, 5, 0x08);
    scheduler.runUntil(160'000 * kUs);
    EXPECT_EQ(board.interruptStatus() & MidiBoard::kClickCounter, 0);
}

TEST_F(MidiBoardTest, OnlyTheRegisterWindowAnswersAndReadsChangeNothing) {
    for (uint32_t index : {0u, 0xCFFu, 0xD08u, 0xFFFu}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(board.read(index, kLaneOdd), 0xFFFF);
        board.write(index, 0x80, kLaneOdd);
    }
    board.write(MidiBoard::kFirstRegisterIndex + 1, 0x8500, kLaneEven);  // even lane: not a write
    EXPECT_EQ(get(1), 0x00);
    reg(1, 0x0C);  // group 12 has no registers: reads give the last byte written
    reg(6, 0x5A);
    EXPECT_EQ(get(6), 0x5A);
    EXPECT_EQ(getGroup(1, 5), 0x01);  // not a listed read: the last byte written (the group select)
    EXPECT_EQ(getGroup(1, 6), 0);     // the receive registers read empty
    EXPECT_EQ(getGroup(3, 4), 0);
    const uint8_t isr = get(2);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(get(2), isr);
}

TEST_F(MidiBoardTest, AnySequenceOfRegisterWritesStaysBounded) {
    std::mt19937 random(99);
    for (int i = 0; i < 300'000; ++i) {
        reg(random() % 8, static_cast<uint8_t>(random()));
        if (i % 4 == 0) scheduler.runUntil(scheduler.now() + random() % (400 * kUs));
        ASSERT_LE(board.fifoCount(), 16);
    }
    for (const Sent& s : sent) ASSERT_LE(s.bytes.size(), 4096u);
}

}  // namespace
}  // namespace x68k
