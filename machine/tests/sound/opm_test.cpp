#include "machine/sound/opm.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "machine/picoseconds.hpp"
#include "machine/sound/opm_render.hpp"

namespace x68k {
namespace {

constexpr uint64_t kUs = 1'000'000;

// The renderer is designed once for the whole suite; each test rebuilds it.
tavro::OpmRender& sharedRender() {
    static tavro::OpmRender render;
    return render;
}

class OpmTest : public ::testing::Test {
protected:
    void SetUp() override {
        active = this;
        scheduler.reset(nullptr, nullptr, nullptr);
        char error[160];
        ASSERT_TRUE(opm.setup(&scheduler, &host, &render, {&sampleClock, &line, &ct, this}, error));
    }
    void TearDown() override { active = nullptr; }

    static uint64_t sampleClock(void* context) {
        return mulDivCeil(static_cast<OpmTest*>(context)->scheduler.currentTime(), 62500, kPsPerSecond);
    }
    static void line(void* context, bool on) {
        auto* self = static_cast<OpmTest*>(context);
        self->lineChanges.push_back({self->scheduler.currentTime(), on});
    }
    static void ct(void* context, uint8_t bits) { static_cast<OpmTest*>(context)->ctBits.push_back(bits); }
    static void hostRecord(uint64_t record) { active->hostRecords.push_back(OpmRecord::unpack(record)); }

    void writeRegister(uint8_t reg, uint8_t value) {
        opm.write(0, reg, kLaneOdd);
        opm.write(1, value, kLaneOdd);
    }
    void runTo(uint64_t ps) { scheduler.runUntil(ps); }
    uint8_t statusAt(uint64_t ps) {
        runTo(ps);
        return static_cast<uint8_t>(opm.read(1, kLaneOdd));
    }

    struct LineChange {
        uint64_t at;
        bool on;
    };

    static inline OpmTest* active = nullptr;
    Scheduler scheduler;
    HostCallbacks host{};
    tavro::OpmRender& render = sharedRender();
    Opm opm;
    std::vector<LineChange> lineChanges;
    std::vector<uint8_t> ctBits;
    std::vector<OpmRecord> hostRecords;
};

TEST_F(OpmTest, TimerAFiresEvery16MicrosecondsTimesItsRemainingCount) {
    struct Case {
        uint16_t clka;
        uint64_t periodUs;
    };
    for (const Case c : {Case{1023, 16}, Case{0, 16384}, Case{512, 8192}}) {
        SCOPED_TRACE(c.clka);
        opm.reset();
        const uint64_t start = scheduler.now();
        writeRegister(0x10, static_cast<uint8_t>(c.clka >> 2));
        writeRegister(0x11, static_cast<uint8_t>(c.clka & 3));
        writeRegister(0x14, 0x15);  // run A, flag A, clear A
        for (uint64_t n = 1; n <= 3; ++n) {
            const uint64_t due = start + n * c.periodUs * kUs;
            EXPECT_EQ(statusAt(due - 1) & 1, 0);
            EXPECT_EQ(statusAt(due) & 1, 1);
            writeRegister(0x14, 0x15);  // clears the flag; the running timer goes on
        }
        writeRegister(0x14, 0x00);
        runTo(scheduler.now() + 20000 * kUs);
    }
}

TEST_F(OpmTest, TimerBFiresOnTheGridOf256Microseconds) {
    runTo(1000 * kUs + 123);    // between ticks 3 and 4
    writeRegister(0x12, 200);   // 56 ticks
    writeRegister(0x14, 0x2A);  // run B, flag B, clear B
    const uint64_t first = (3 + 56) * 256 * kUs;
    EXPECT_EQ(statusAt(first - 1) & 2, 0);
    EXPECT_EQ(statusAt(first) & 2, 2);
    EXPECT_LT(first - (1000 * kUs + 123), 56 * 256 * kUs);
    writeRegister(0x14, 0x2A);
    EXPECT_EQ(statusAt(first + 56 * 256 * kUs - 1) & 2, 0);
    EXPECT_EQ(statusAt(first + 56 * 256 * kUs) & 2, 2);
}

// The line follows the two flags; a flag needs its enable bit, clear bits drop it, and the callback runs
// only on a change.
TEST_F(OpmTest, TheInterruptLineFollowsTheEnabledFlags) {
    ASSERT_TRUE(lineChanges.empty());
    writeRegister(0x10, 0xFF);
    writeRegister(0x11, 0x03);  // 16 us
    writeRegister(0x14, 0x01);  // running without its flag
    runTo(100 * kUs);
    EXPECT_EQ(opm.status() & 3, 0);
    EXPECT_TRUE(lineChanges.empty());
    writeRegister(0x14, 0x05);
    runTo(200 * kUs);
    ASSERT_EQ(lineChanges.size(), 1u);
    EXPECT_TRUE(lineChanges[0].on);
    EXPECT_EQ(lineChanges[0].at, 112 * kUs);  // the running timer kept its 16 us period from 0
    writeRegister(0x14, 0x14);                // clear A and stop
    ASSERT_EQ(lineChanges.size(), 2u);
    EXPECT_FALSE(lineChanges[1].on);
    EXPECT_FALSE(opm.timerARunning());
    runTo(400 * kUs);
    EXPECT_EQ(lineChanges.size(), 2u);
}

TEST_F(OpmTest, TheBusyBitLastsSixteenMicrosecondsAfterADataWrite) {
    runTo(50 * kUs);
    opm.write(0, 0x20, kLaneOdd);
    EXPECT_EQ(opm.status() & 0x80, 0);  // selecting a register is not a data write
    opm.write(1, 0xC7, kLaneOdd);
    EXPECT_EQ(statusAt(50 * kUs) & 0x80, 0x80);
    EXPECT_EQ(statusAt(66 * kUs - 1) & 0x80, 0x80);
    EXPECT_EQ(statusAt(66 * kUs) & 0x80, 0);
    EXPECT_EQ(opm.read(0, kLaneOdd) & 0xFF, opm.read(1, kLaneOdd) & 0xFF);  // both ports read the status
}

TEST_F(OpmTest, RegisterOneBHandsItsTopBitsToTheCtPins) {
    ASSERT_EQ(ctBits, std::vector<uint8_t>{0});  // the reset
    writeRegister(0x1B, 0x80);
    writeRegister(0x1B, 0x42);
    writeRegister(0x1B, 0xC0);
    opm.reset();
    EXPECT_EQ(ctBits, (std::vector<uint8_t>{0, 2, 1, 3, 0}));
}

// Every data write becomes a record at the sample clock, the host's sink taking it when it has one.
TEST_F(OpmTest, DataWritesAreRecordedAtTheSampleClock) {
    host.opm_write = &OpmTest::hostRecord;
    runTo(1000 * kUs + 1);  // 62.5 samples and a little: the 63rd has begun
    const uint32_t queued = render.pending();
    writeRegister(0x28, 0x4A);
    writeRegister(0x14, 0x00);
    ASSERT_EQ(hostRecords.size(), 2u);
    EXPECT_EQ(hostRecords[0].position, 63u);
    EXPECT_EQ(hostRecords[0].kind, OpmRecordKind::RegisterWrite);
    EXPECT_EQ(hostRecords[0].reg, 0x28);
    EXPECT_EQ(hostRecords[0].value, 0x4A);
    EXPECT_EQ(hostRecords[1].reg, 0x14);
    EXPECT_EQ(render.pending(), queued);
    opm.reset();
    ASSERT_EQ(hostRecords.size(), 4u);
    EXPECT_EQ(hostRecords[2].kind, OpmRecordKind::EngineReset);
    EXPECT_EQ(hostRecords[3].kind, OpmRecordKind::OutputLevel);
    EXPECT_EQ(hostRecords[3].value, 12);
}

TEST_F(OpmTest, TimerAInCsmModeRecordsTheKeyOn) {
    writeRegister(0x10, 0xFF);
    writeRegister(0x11, 0x03);
    writeRegister(0x14, 0x81);  // CSM, run A
    const uint32_t before = render.pending();
    runTo(16 * kUs);
    EXPECT_TRUE(opm.csm());
    EXPECT_EQ(render.pending(), before + 1);
}

// The queue holds 4096 records; one more is applied to the engine at once, ahead of the queued ones.
TEST_F(OpmTest, The4097thPendingWriteIsAppliedAtOnce) {
    ASSERT_EQ(render.pending(), 2u);  // the reset's engine reset and output level
    for (uint32_t i = 2; i < tavro::OpmRender::kQueueCapacity; ++i) writeRegister(0x60, static_cast<uint8_t>(i & 0x7F));
    ASSERT_EQ(render.pending(), tavro::OpmRender::kQueueCapacity);
    EXPECT_EQ(render.engine().registerValue(0x28), 0);
    writeRegister(0x28, 0x4A);
    EXPECT_EQ(render.pending(), tavro::OpmRender::kQueueCapacity);
    EXPECT_EQ(render.engine().registerValue(0x28), 0x4A);
    EXPECT_EQ(render.engine().registerValue(0x60), 0);  // the queued writes wait for their samples
}

TEST_F(OpmTest, AfterResetTheOutputLevelIsMinusFourTenthsOfADecade) {
    render.render(nullptr, 1);
    EXPECT_NEAR(render.gain(), std::pow(10.0, -0.4), 1e-6);
}

}  // namespace
}  // namespace x68k
