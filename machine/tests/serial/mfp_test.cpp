#include "machine/serial/mfp.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace x68k {
namespace {

constexpr uint64_t kUs = 1'000'000;  // picoseconds

enum Reg : uint32_t {
    GPDR = 0,
    AER = 1,
    DDR = 2,
    IERA = 3,
    IERB = 4,
    IPRA = 5,
    IPRB = 6,
    ISRA = 7,
    ISRB = 8,
    IMRA = 9,
    IMRB = 10,
    VR = 11,
    TACR = 12,
    TBCR = 13,
    TCDCR = 14,
    TADR = 15,
    TBDR = 16,
    TCDR = 17,
    TDDR = 18,
    RSR = 21,
    TSR = 22,
    UDR = 23,
};

// An MFP on its own scheduler, with its interrupt line and transmitter recorded.
class MfpTest : public ::testing::Test {
protected:
    void SetUp() override {
        scheduler.reset(nullptr, nullptr, nullptr);
        mfp.setup(&scheduler, &recordLine, this);
        mfp.setTransmitSink(&recordTransmit, this);
    }

    static void recordLine(void* context, bool on) {
        auto* self = static_cast<MfpTest*>(context);
        self->lineChanges.push_back({on, self->scheduler.now()});
    }
    static void recordTransmit(void* context, uint8_t byte) { static_cast<MfpTest*>(context)->sent.push_back(byte); }

    void put(uint32_t reg, uint8_t v) { mfp.write(reg, v, kLaneOdd); }
    uint8_t get(uint32_t reg) { return static_cast<uint8_t>(mfp.read(reg, kLaneOdd)); }
    // Enables and unmasks the sources in the mask.
    void enable(uint16_t sources) {
        put(IERA, static_cast<uint8_t>(sources >> 8));
        put(IERB, static_cast<uint8_t>(sources));
        put(IMRA, static_cast<uint8_t>(sources >> 8));
        put(IMRB, static_cast<uint8_t>(sources));
    }
    bool pending(int source) const { return (mfp.pending() >> source) & 1; }
    void runTo(uint64_t ps) { scheduler.runUntil(ps); }

    struct LineChange {
        bool on;
        uint64_t at;
    };

    Scheduler scheduler;
    Mfp mfp;
    std::vector<LineChange> lineChanges;
    std::vector<uint8_t> sent;
};

TEST_F(MfpTest, SetupTakesFourSlotsInTimerOrder) {
    EXPECT_EQ(scheduler.slotCount(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(mfp.timer(i).slot, i);
}

TEST_F(MfpTest, DelayModeTimerFiresAfterPrescaledCount) {
    // 4 MHz clock, prescales 4, 10, 16, 50, 64, 100, 200: 1, 2.5, 4, 12.5, 16, 25 and 50 us per count.
    struct Case {
        uint8_t mode;
        uint64_t firstExpiryPs;  // with a data register of 10
    };
    const Case cases[] = {
        {1, 10 * kUs}, {2, 25 * kUs}, {3, 40 * kUs}, {4, 125 * kUs}, {5, 160 * kUs}, {6, 250 * kUs}, {7, 500 * kUs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        SetUp();
        enable(1u << Mfp::kTimerASource);
        put(TADR, 10);
        put(TACR, c.mode);
        runTo(c.firstExpiryPs - 1);
        EXPECT_FALSE(pending(Mfp::kTimerASource));
        runTo(c.firstExpiryPs);
        EXPECT_TRUE(pending(Mfp::kTimerASource));
        EXPECT_EQ(mfp.acknowledge(), static_cast<uint32_t>(Mfp::kTimerASource));
        // The counter reloads from the data register: the next expiry is one more full count later.
        runTo(2 * c.firstExpiryPs - 1);
        EXPECT_FALSE(pending(Mfp::kTimerASource));
        runTo(2 * c.firstExpiryPs);
        EXPECT_TRUE(pending(Mfp::kTimerASource));
    }
}

TEST_F(MfpTest, EachTimerRaisesItsOwnSource) {
    struct Case {
        uint32_t dataRegister;
        uint32_t controlRegister;
        uint8_t control;
        int source;
    };
    const Case cases[] = {
        {TADR, TACR, 0x01, Mfp::kTimerASource},
        {TBDR, TBCR, 0x01, Mfp::kTimerBSource},
        {TCDR, TCDCR, 0x10, Mfp::kTimerCSource},
        {TDDR, TCDCR, 0x01, Mfp::kTimerDSource},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        SetUp();
        enable(0xFFFF);
        put(c.dataRegister, 4);
        put(c.controlRegister, c.control);
        runTo(4 * kUs);
        EXPECT_EQ(mfp.pending(), 1u << c.source);
    }
}

TEST_F(MfpTest, TimerCAtPrescale200CountingTwoHundredExpiresEveryTenMilliseconds) {
    enable(1u << Mfp::kTimerCSource);
    put(TCDR, 200);
    put(TCDCR, 0x70);
    std::vector<uint64_t> expiries;
    for (uint64_t t = 0; t <= 30'000 * kUs; t += 1 * kUs) {
        runTo(t);
        if (pending(Mfp::kTimerCSource)) {
            expiries.push_back(t);
            mfp.acknowledge();
        }
    }
    EXPECT_EQ(expiries, (std::vector<uint64_t>{10'000 * kUs, 20'000 * kUs, 30'000 * kUs}));
}

TEST_F(MfpTest, ADataRegisterOfZeroCounts256Periods) {
    enable(1u << Mfp::kTimerDSource);
    put(TDDR, 0);
    put(TCDCR, 0x01);  // 1 us per count
    runTo(255 * kUs);
    EXPECT_FALSE(pending(Mfp::kTimerDSource));
    runTo(256 * kUs);
    EXPECT_TRUE(pending(Mfp::kTimerDSource));
}

TEST_F(MfpTest, TheCountReadsDownAndFreezesWhenTheTimerStops) {
    put(TBDR, 100);
    put(TBCR, 0x01);
    runTo(25 * kUs + 500'000);
    EXPECT_EQ(get(TBDR), 75);
    put(TBCR, 0x00);  // stop: the count holds
    runTo(80 * kUs);
    EXPECT_EQ(get(TBDR), 75);
    // Restarted, it counts down from where it stopped and reloads 100 after expiring.
    enable(1u << Mfp::kTimerBSource);
    put(TBCR, 0x01);
    runTo(80 * kUs + 75 * kUs - 1);
    EXPECT_FALSE(pending(Mfp::kTimerBSource));
    runTo(80 * kUs + 75 * kUs);
    EXPECT_TRUE(pending(Mfp::kTimerBSource));
    EXPECT_EQ(get(TBDR), 100);
    // Writing the data register of a running timer changes the next reload, not the running count.
    runTo(80 * kUs + 75 * kUs + 10 * kUs);
    put(TBDR, 20);
    EXPECT_EQ(get(TBDR), 90);
}

TEST_F(MfpTest, EventCountModeCountsActiveEdgesOfTheEventInput) {
    enable(1u << Mfp::kTimerASource);
    put(AER, 0x10);  // timer A counts rising edges
    put(TADR, 3);
    put(TACR, 0x08);  // stops any delay counting
    EXPECT_FALSE(mfp.timer(Mfp::kTimerA).running);
    const uint8_t counts[] = {2, 1, 3, 2, 1, 3};
    int raisedAt = 0;
    for (int edge = 1; edge <= 6; ++edge) {
        mfp.timerEventInput(Mfp::kTimerA, true);
        mfp.timerEventInput(Mfp::kTimerA, true);  // no edge: counts nothing
        mfp.timerEventInput(Mfp::kTimerA, false);
        if (pending(Mfp::kTimerASource)) {
            raisedAt = raisedAt ? raisedAt : edge;
            mfp.acknowledge();
        }
        SCOPED_TRACE(edge);
        EXPECT_EQ(get(TADR), counts[edge - 1]);
    }
    EXPECT_EQ(raisedAt, 3);
    // With falling edges selected, the same pulses count on their trailing edge.
    put(AER, 0x00);
    put(TADR, 1);
    put(TACR, 0x08);
    mfp.timerEventInput(Mfp::kTimerA, true);
    EXPECT_FALSE(pending(Mfp::kTimerASource));
    mfp.timerEventInput(Mfp::kTimerA, false);
    EXPECT_TRUE(pending(Mfp::kTimerASource));
}

TEST_F(MfpTest, PulseModeRaisesInputFourWhenThePulseEnds) {
    enable(1u << Mfp::kInput4 | 1u << Mfp::kTimerASource);
    put(AER, 0x10);  // active high
    put(TACR, 0x09);
    mfp.timerEventInput(Mfp::kTimerA, true);
    EXPECT_EQ(mfp.pending(), 0u);
    mfp.timerEventInput(Mfp::kTimerA, false);
    EXPECT_EQ(mfp.pending(), 1u << Mfp::kInput4);
    // Out of the pulse modes the same pulse does nothing.
    mfp.acknowledge();
    put(TACR, 0x01);
    mfp.timerEventInput(Mfp::kTimerA, true);
    mfp.timerEventInput(Mfp::kTimerA, false);
    EXPECT_EQ(mfp.pending(), 0u);
}

TEST_F(MfpTest, TheHighestActiveSourceWinsAndNamesTheVector) {
    enable(0xFFFF);
    put(VR, 0x40);
    mfp.receive(0x11);  // nothing: the receiver is off
    put(RSR, 0x01);
    put(AER, 0x80);
    mfp.setInput(7, true);   // 15
    mfp.receive(0x22);       // 12
    mfp.setInput(0, false);  // no edge: inputs start low
    mfp.setInput(2, true);
    mfp.setInput(2, false);  // falling edge, AER bit 2 clear: 2
    EXPECT_EQ(mfp.pending(), (1u << 15) | (1u << 12) | (1u << 2));
    EXPECT_TRUE(mfp.lineOn());
    EXPECT_EQ(mfp.acknowledge(), 0x4Fu);
    EXPECT_EQ(mfp.acknowledge(), 0x4Cu);
    EXPECT_EQ(mfp.acknowledge(), 0x42u);
    EXPECT_FALSE(mfp.lineOn());
    EXPECT_EQ(mfp.acknowledge(), 24u);
    // Automatic end of interrupt: nothing is kept in service.
    EXPECT_EQ(mfp.inService(), 0u);
}

TEST_F(MfpTest, InServiceModeHoldsLowerSourcesUntilSoftwareEndsTheInterrupt) {
    enable(0xFFFF);
    put(VR, 0x48);  // S set
    put(TADR, 1);
    put(TACR, 0x01);
    runTo(1 * kUs);
    EXPECT_EQ(mfp.acknowledge(), 0x4Du);  // timer A, now in service
    put(TACR, 0x00);
    EXPECT_EQ(mfp.inService(), 1u << 13);
    EXPECT_FALSE(mfp.lineOn());
    put(TBDR, 1);
    put(TBCR, 0x01);
    runTo(2 * kUs);
    EXPECT_TRUE(pending(Mfp::kTimerBSource));
    EXPECT_FALSE(mfp.lineOn());  // timer B (8) is below timer A (13)
    EXPECT_EQ(mfp.acknowledge(), 24u);
    put(AER, 0x80);
    mfp.setInput(7, true);  // input 7 (15) is above it
    EXPECT_TRUE(mfp.lineOn());
    EXPECT_EQ(mfp.acknowledge(), 0x4Fu);
    EXPECT_EQ(mfp.inService(), (1u << 15) | (1u << 13));
    put(ISRA, static_cast<uint8_t>(~0x80));  // end of input 7: timer A still blocks timer B
    EXPECT_FALSE(mfp.lineOn());
    put(ISRA, static_cast<uint8_t>(~0x20));  // end of timer A
    EXPECT_TRUE(mfp.lineOn());
    EXPECT_EQ(mfp.acknowledge(), 0x48u);
    // Clearing S drops every in-service bit at once.
    put(VR, 0x40);
    EXPECT_EQ(mfp.inService(), 0u);
}

TEST_F(MfpTest, EnableMaskAndPendingRegistersGateTheLine) {
    put(RSR, 0x01);
    put(IERA, 0x10);  // receive buffer full enabled but masked
    mfp.receive(1);
    EXPECT_TRUE(pending(Mfp::kReceiveFull));
    EXPECT_FALSE(mfp.lineOn());
    put(IMRA, 0x10);
    EXPECT_TRUE(mfp.lineOn());
    put(IPRA, static_cast<uint8_t>(~0x10));  // writing 0 clears the pending bit
    EXPECT_FALSE(pending(Mfp::kReceiveFull));
    EXPECT_FALSE(mfp.lineOn());
    get(UDR);
    mfp.receive(2);
    EXPECT_TRUE(mfp.lineOn());
    put(IERA, 0x00);  // disabling a source drops its pending bit
    EXPECT_EQ(mfp.pending(), 0u);
    EXPECT_FALSE(mfp.lineOn());
    // The line function is called only on changes.
    std::vector<bool> seen;
    for (const LineChange& c : lineChanges) seen.push_back(c.on);
    EXPECT_EQ(seen, (std::vector<bool>{true, false, true, false}));
    // Registers read back through the odd byte as written.
    put(IMRB, 0x5A);
    put(IERB, 0xA5);
    EXPECT_EQ(mfp.read(IMRB, kLaneWord), 0xFF5A);
    EXPECT_EQ(mfp.read(IERB, kLaneOdd), 0xFFA5);
    EXPECT_EQ(get(IMRA), 0x10);
}

TEST_F(MfpTest, InputsInterruptOnTheEdgeTheirActiveEdgeBitSelects) {
    enable(0xFFFF);
    struct Case {
        int line;
        int source;
    };
    const Case cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 6}, {5, 7}, {6, 14}, {7, 15}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const uint8_t bit = static_cast<uint8_t>(1u << c.line);
        put(AER, bit);
        mfp.setInput(c.line, true);  // rising, selected
        EXPECT_EQ(mfp.pending(), 1u << c.source);
        put(IPRA, 0);
        put(IPRB, 0);
        mfp.setInput(c.line, false);  // falling, not selected
        EXPECT_EQ(mfp.pending(), 0u);
        put(AER, 0);
        mfp.setInput(c.line, false);  // unchanged level: no edge
        EXPECT_EQ(mfp.pending(), 0u);
        mfp.setInput(c.line, true);
        mfp.setInput(c.line, false);  // falling, selected
        EXPECT_EQ(mfp.pending(), 1u << c.source);
        put(IPRA, 0);
        put(IPRB, 0);
    }
    mfp.setInput(8, true);
    mfp.setInput(-1, true);
    EXPECT_EQ(mfp.inputs(), 0);
}

TEST_F(MfpTest, GpdrReadsOutputsFromTheLatchAndInputsFromTheLines) {
    mfp.setInput(0, true);
    mfp.setInput(5, true);
    put(GPDR, 0xF0);
    put(DDR, 0x0F);  // bits 0-3 outputs
    EXPECT_EQ(get(GPDR), 0x20);
    put(DDR, 0xF0);
    EXPECT_EQ(get(GPDR), 0xF1);
}

TEST_F(MfpTest, TheReceiverTakesAByteAndReportsOverrunWhileItWaits) {
    put(RSR, 0x01);
    mfp.receive(0x41);  // the receive-full source is disabled: the byte still waits
    EXPECT_EQ(mfp.receiverStatus(), 0x81);
    EXPECT_EQ(mfp.pending(), 0u);
    mfp.receive(0x42);  // lost
    EXPECT_EQ(mfp.receiverStatus(), 0xC1);
    EXPECT_EQ(get(UDR), 0x41);
    EXPECT_EQ(mfp.receiverStatus(), 0x41);
    enable(1u << Mfp::kReceiveFull | 1u << Mfp::kReceiveError);
    mfp.receive(0x43);
    mfp.receive(0x44);
    EXPECT_EQ(mfp.pending(), (1u << Mfp::kReceiveFull) | (1u << Mfp::kReceiveError));
    EXPECT_EQ(get(UDR), 0x43);
    // Writing RSR without the enable bit clears it and turns the receiver off.
    put(RSR, 0x00);
    EXPECT_EQ(get(RSR), 0x00);
    mfp.receive(0x45);
    EXPECT_EQ(get(RSR), 0x00);
    // With the enable bit, only the control bits are written and the status bits stay.
    put(RSR, 0x01);
    mfp.receive(0x46);
    put(RSR, 0xFF);
    EXPECT_EQ(get(RSR), 0x8B);
}

TEST_F(MfpTest, TheTransmitterHandsBytesToItsSinkWhileEnabled) {
    enable(1u << Mfp::kTransmitEmpty);
    EXPECT_EQ(get(TSR), 0x80);
    put(UDR, 0x49);  // transmitter off: lost
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(mfp.pending(), 0u);
    put(TSR, 0x01);
    put(UDR, 0x49);
    put(UDR, 0x63);
    EXPECT_EQ(sent, (std::vector<uint8_t>{0x49, 0x63}));
    EXPECT_TRUE(pending(Mfp::kTransmitEmpty));
    EXPECT_EQ(get(TSR), 0x81);
    EXPECT_EQ(get(UDR), 0x00);  // the receive buffer is apart from the transmitter
}

TEST_F(MfpTest, ResetStopsTimersAndReleasesTheLineButKeepsInputLevels) {
    enable(0xFFFF);
    mfp.setInput(3, true);
    put(TADR, 5);
    put(TACR, 0x01);
    put(RSR, 0x01);
    mfp.receive(9);
    ASSERT_TRUE(mfp.lineOn());
    mfp.reset();
    EXPECT_FALSE(mfp.lineOn());
    EXPECT_FALSE(lineChanges.back().on);
    EXPECT_EQ(scheduler.nextDue(), kNever);
    for (uint32_t reg = GPDR; reg <= UDR; ++reg) {
        SCOPED_TRACE(reg);
        EXPECT_EQ(get(reg), reg == TSR ? 0x80 : (reg == GPDR ? 0x08 : 0x00));
    }
}

TEST_F(MfpTest, OnlyTheOddByteIsDecodedAndRegistersBeyondTheMapReadZero) {
    put(IERA, 0xFF);
    mfp.write(IERB, 0xFF00, kLaneEven);
    EXPECT_EQ(get(IERB), 0x00);
    EXPECT_EQ(mfp.read(IERA, kLaneEven), 0xFFFF);
    put(RSR, 0x01);
    mfp.receive(7);
    mfp.read(UDR, kLaneEven);  // not decoded: the byte still waits
    EXPECT_EQ(mfp.receiverStatus(), 0x81);
    for (uint32_t index : {24u, 31u, 4095u}) {
        SCOPED_TRACE(index);
        mfp.write(index, 0xFF, kLaneOdd);
        EXPECT_EQ(mfp.read(index, kLaneOdd), 0xFF00);
    }
    // Control values are masked to their defined bits.
    put(TACR, 0xFF);
    put(TCDCR, 0xFF);
    put(VR, 0xFF);
    EXPECT_EQ(get(TACR), 0x1F);
    EXPECT_EQ(get(TCDCR), 0x77);
    EXPECT_EQ(get(VR), 0xF8);
}

TEST_F(MfpTest, AnySequenceOfRegisterWritesKeepsTheTimersBounded) {
    std::mt19937 random(1234);
    enable(0xFFFF);
    uint64_t t = 0;
    for (int i = 0; i < 200'000; ++i) {
        const uint32_t reg = random() % 26;
        put(reg, static_cast<uint8_t>(random()));
        if (i % 7 == 0) mfp.receive(static_cast<uint8_t>(i));
        if (i % 5 == 0) mfp.timerEventInput(static_cast<int>(random() % 5), random() & 1);
        if (i % 3 == 0) mfp.setInput(static_cast<int>(random() % 9), random() & 1);
        if (i % 11 == 0) mfp.acknowledge();
        t += random() % (200 * kUs);
        runTo(t);
        // A running timer is never due later than 256 counts at the slowest prescale.
        if (scheduler.nextDue() != kNever) {
            EXPECT_LE(scheduler.nextDue() - t, 256 * 50 * kUs) << i;
        }
        if (HasFailure()) break;
    }
}

}  // namespace
}  // namespace x68k
