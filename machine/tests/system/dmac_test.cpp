/*
 * Programs the DMA controller through its registers and checks the bytes moved, the status left
 * behind and the callbacks made. The fixture maps the controller into a Bus that also holds the
 * memory it copies, so register writes and transfers share one address space. A test sets a
 * channel up with program and starts it with control. After that, units move inside the start
 * write, on a request edge, or as the scheduler is run forward, depending on the request mode. The
 * callbacks collect in lineOn, finishedChannels and busPs, which the tests compare with the
 * registers.
 */
#include "machine/system/dmac.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace x68k {
namespace {

constexpr uint32_t kBase = 0xE84000;

// Channels lie 0x40 bytes apart: reg(2, 0x0A) is 0xE84000 + 0x80 + 0x0A = 0xE8408A.
uint32_t reg(int channel, uint32_t offset) {
    return kBase + 0x40u * static_cast<uint32_t>(channel) + offset;
}

// A peer that hands out queued bytes and collects written ones; it can refuse either way.
class FakePeer final : public DmaDevice {
public:
    // The wider return type keeps -1, nothing to give, apart from the byte values 0 to 255. A
    // refusal leaves the queue as it was, so the same byte is still first next time.
    int32_t dmaRead() override {
        if (!ready || out.empty()) return -1;
        const uint8_t b = out.front();
        out.pop_front();
        return b;
    }
    // Returning false means the byte was not taken, and the controller has to offer it again.
    bool dmaWrite(uint8_t value) override {
        if (!ready) return false;
        in.push_back(value);
        return true;
    }
    std::deque<uint8_t> out;
    std::vector<uint8_t> in;
    bool ready = true;
};

class DmacTest : public ::testing::Test {
protected:
    // One test calls this again for each of its cases, so it must also clear what the callbacks
    // have gathered, not just set up a new fixture.
    void SetUp() override {
        scheduler.reset(nullptr, nullptr, nullptr);
        dmac.setup(&scheduler, &bus, {&DmacTest::line, &DmacTest::finished, &DmacTest::busTime, this});
        for (int c = 0; c < 4; ++c) dmac.setPeer(c, nullptr);
        dmac.reset();
        // The bus outlives the fixture, so the mapping has to be renewed for each test; otherwise
        // it would still point at the previous test's destroyed Dmac.
        bus.map(kBase, kBase + 0x1FFF, &dmac);
        lineOn = false;
        finishedChannels.clear();
        busPs = 0;
    }
    // Static because the controller takes plain function pointers; the context passed to setup is
    // the fixture itself. Just the latest level is kept, so a pulse between two checks goes
    // unseen.
    static void line(void* context, bool on) { static_cast<DmacTest*>(context)->lineOn = on; }
    static void finished(void* context, int channel) {
        static_cast<DmacTest*>(context)->finishedChannels.push_back(channel);
    }
    // Adds up picoseconds over all channels until SetUp clears the sum.
    static void busTime(void* context, uint64_t ps) { static_cast<DmacTest*>(context)->busPs += ps; }

    // Programs a channel (without starting it).
    void program(int c, uint8_t dcr, uint8_t ocr, uint8_t scr, uint16_t mtc, uint32_t mar, uint32_t dar) {
        // Writes the parameters but not the control register at 0x07, so a test can still load the
        // base registers or the vectors before control starts the channel.
        bus.write8(reg(c, 0x04), dcr);
        bus.write8(reg(c, 0x05), ocr);
        bus.write8(reg(c, 0x06), scr);
        bus.write16(reg(c, 0x0A), mtc);
        bus.write32(reg(c, 0x0C), mar);
        bus.write32(reg(c, 0x14), dar);
    }
    void control(int c, uint8_t ccr) { bus.write8(reg(c, 0x07), ccr); }
    uint8_t csr(int c) { return bus.read8(reg(c, 0x00)); }
    uint8_t cer(int c) { return bus.read8(reg(c, 0x01)); }
    void fill(uint32_t address, const std::vector<uint8_t>& bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) bus.write8(address + static_cast<uint32_t>(i), bytes[i]);
    }
    std::vector<uint8_t> bytesAt(uint32_t address, std::size_t n) {
        std::vector<uint8_t> v;
        for (std::size_t i = 0; i < n; ++i) v.push_back(bus.read8(address + static_cast<uint32_t>(i)));
        return v;
    }

    // Static, so memory contents carry over from one test to the next; tests must fill the areas
    // whose old contents matter to them.
    static inline Bus bus;
    Scheduler scheduler;
    Dmac dmac;
    bool lineOn = false;
    std::vector<int> finishedChannels;
    uint64_t busPs = 0;
};

TEST_F(DmacTest, AutoRequestCopiesMemoryInEachUnitSizeAndChargesBusTime) {
    struct Case {
        uint8_t ocrSize;
        uint16_t units;
        uint8_t dcr;
        uint64_t unitPs;
    };
    // Channel 2 moves memory to memory: 450 ns a unit in burst mode, 4 us a unit when stealing cycles.
    const Case cases[] = {{0x00, 16, 0x00, 450'000}, {0x10, 8, 0x00, 450'000}, {0x20, 4, 0x80, 4'000'000}};
    const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ocrSize);
        SetUp();
        fill(0x1000, data);
        fill(0x2000, std::vector<uint8_t>(16, 0));
        program(2, c.dcr, static_cast<uint8_t>(c.ocrSize | 0x01), 0x05, c.units, 0x1000, 0x2000);
        // 0x80 starts the channel and 0x08 enables its interrupt.
        control(2, 0x88);
        EXPECT_EQ(bytesAt(0x2000, 16), data);
        EXPECT_EQ(csr(2), 0xE0);
        EXPECT_EQ(bus.read16(reg(2, 0x0A)), 0);
        EXPECT_EQ(bus.read32(reg(2, 0x0C)), 0x1010u);
        EXPECT_EQ(bus.read32(reg(2, 0x14)), 0x2010u);
        // Time is charged by the unit, not by the byte: 8 words cost 8 * 450,000 = 3,600,000 ps,
        // and the 4 long words in cycle-steal mode cost 16,000,000 ps.
        EXPECT_EQ(busPs, c.units * c.unitPs);
        EXPECT_EQ(finishedChannels, std::vector<int>{2});
        EXPECT_TRUE(lineOn);
        EXPECT_EQ(dmac.vector(), 0x0Fu);  // the reset normal vector
    }
}

TEST_F(DmacTest, ABlockOfOneUnitCompletesWithTheKeptStatusBits) {
    fill(0x1000, {0xAB});
    program(2, 0, 0x01, 0x05, 1, 0x1000, 0x2000);
    control(2, 0x80);
    EXPECT_EQ(bus.read8(0x2000), 0xAB);
    // The same final status as with interrupts enabled: bit 3 of the control register affects the
    // line and the vector, not what the status records.
    EXPECT_EQ(csr(2), 0xE0);
    EXPECT_FALSE(lineOn);  // no interrupt without CCR bit 3
    EXPECT_EQ(dmac.vector(), Dmac::kNoInterruptVector);
}

TEST_F(DmacTest, WritingAllOnesToTheStatusClearsEverythingButActive) {
    // External requests with the line low: the channel starts and waits.
    program(0, 0, 0x82, 0x04, 4, 0x1000, 0xE94003);
    control(0, 0x80);
    // Channel 1 was not started, yet an error raised on it must show in its status and error code
    // while channel 0 stays active.
    dmac.raiseError(1, 0x05);
    ASSERT_EQ(csr(0), 0x08);
    // The status is the high byte of this word; the 0x00 lands on the error code register beside
    // it.
    bus.write16(reg(0, 0x00), 0xFF00);
    EXPECT_EQ(csr(0), 0x08);
    ASSERT_EQ(csr(1) & 0x90, 0x90);
    EXPECT_EQ(cer(1), 0x05);
    bus.write8(reg(1, 0x00), 0xFF);
    EXPECT_EQ(csr(1), 0x00);
    // Clearing the status also clears the error code, although this byte write did not touch that
    // register.
    EXPECT_EQ(cer(1), 0x00);
}

TEST_F(DmacTest, ExternalRequestHeldHighMovesOneUnitPerPeriod) {
    FakePeer peer;
    for (int i = 0; i < 100; ++i) peer.out.push_back(static_cast<uint8_t>(i));
    dmac.setPeer(0, &peer);
    program(0, 0, 0x82, 0x04, 100, 0x3000, 0xE94003);
    control(0, 0x80);
    dmac.setRequest(0, true);  // the rising edge moves the first byte at once
    EXPECT_EQ(dmac.unitsMoved(0), 1u);
    scheduler.runUntil(20'000'000);  // 20 us: ten more at 2 us each
    EXPECT_EQ(dmac.unitsMoved(0), 11u);
    // With the line low, time alone must move nothing: 80 us more leave the count at 11, and the
    // transfer counter reads 100 - 11 = 89.
    dmac.setRequest(0, false);
    scheduler.runUntil(100'000'000);
    EXPECT_EQ(dmac.unitsMoved(0), 11u);
    EXPECT_EQ(bytesAt(0x3000, 11), (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(bus.read16(reg(0, 0x0A)), 89);
}

TEST_F(DmacTest, APulsePerByteFeedsAPeerFromMemoryAndANotReadyPeerLosesNothing) {
    FakePeer peer;
    dmac.setPeer(1, &peer);
    fill(0x4000, {9, 8, 7});
    program(1, 0x80, 0x02, 0x04, 3, 0x4000, 0xE96001);
    control(1, 0x88);
    dmac.setRequest(1, true);
    dmac.setRequest(1, false);
    // This pulse finds the peer unwilling. It moves nothing and the counter stays at 2, so the
    // byte 8 must still be the next one offered.
    peer.ready = false;
    dmac.setRequest(1, true);
    dmac.setRequest(1, false);
    EXPECT_EQ(peer.in, std::vector<uint8_t>{9});
    EXPECT_EQ(bus.read16(reg(1, 0x0A)), 2);
    peer.ready = true;
    // One pulse for each remaining byte; the earlier refused pulse is not made up for later.
    for (int i = 0; i < 2; ++i) {
        dmac.setRequest(1, true);
        dmac.setRequest(1, false);
    }
    EXPECT_EQ(peer.in, (std::vector<uint8_t>{9, 8, 7}));
    EXPECT_EQ(csr(1), 0xE0);
    EXPECT_EQ(finishedChannels, std::vector<int>{1});
}

TEST_F(DmacTest, ArrayAndLinkedChainsGatherEveryBlock) {
    fill(0x1000, {1, 2});
    fill(0x1100, {3});
    fill(0x1200, {4, 5, 6});
    fill(0x1300, {7, 8});
    // Array: 6-byte entries {address, count}. BTC says three; a fourth entry beyond them must never be taken.
    const uint32_t table = 0x5000;
    const uint32_t blocks[4][2] = {{0x1000, 2}, {0x1100, 1}, {0x1200, 3}, {0x1300, 2}};
    for (uint32_t i = 0; i < 4; ++i) {
        bus.write32(table + 6 * i, blocks[i][0]);
        bus.write16(table + 6 * i + 4, static_cast<uint16_t>(blocks[i][1]));
    }
    // Guard bytes right behind the six expected ones. If the fourth entry were taken, its 7 and 8
    // would overwrite them.
    fill(0x6006, {0xA5, 0xA5});
    // Count and memory address are passed as 0 because the controller loads them from the table
    // entry by entry; the device address runs on across the blocks.
    program(2, 0, 0x09, 0x05, 0, 0, 0x6000);
    bus.write32(reg(2, 0x1C), table);
    bus.write16(reg(2, 0x1A), 3);
    control(2, 0x80);
    EXPECT_EQ(bytesAt(0x6000, 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 0xA5, 0xA5}));
    EXPECT_EQ(csr(2), 0xE0);
    EXPECT_EQ(bus.read16(reg(2, 0x1A)), 0);           // BTC: every entry counted off
    EXPECT_EQ(bus.read32(reg(2, 0x0C)), 0x1203u);     // MAR past the last block
    EXPECT_EQ(bus.read32(reg(2, 0x14)), 0x6006u);     // DAR past the six bytes moved
    EXPECT_EQ(bus.read32(reg(2, 0x1C)), table + 18);  // BAR past the third entry

    // Linked: each 10-byte link names the next one; 0 ends the chain. Walk the blocks backwards.
    const uint32_t links = 0x5100;
    // The table order differs from the address order, so the expected bytes 4, 5, 6, 1, 2, 3 show
    // that the links are followed.
    const uint32_t order[3] = {2, 0, 1};
    for (uint32_t i = 0; i < 3; ++i) {
        bus.write32(links + 10 * i, blocks[order[i]][0]);
        bus.write16(links + 10 * i + 4, static_cast<uint16_t>(blocks[order[i]][1]));
        // Link i sits at links + 10 * i and points to the next one; the third gets 0. No block
        // count is written here, since the zero link is what ends this chain.
        bus.write32(links + 10 * i + 6, i < 2 ? links + 10 * (i + 1) : 0);
    }
    program(2, 0, 0x0D, 0x05, 0, 0, 0x7000);
    bus.write32(reg(2, 0x1C), links);
    control(2, 0x80);
    EXPECT_EQ(bytesAt(0x7000, 6), (std::vector<uint8_t>{4, 5, 6, 1, 2, 3}));
    EXPECT_EQ(csr(2), 0xE0);
}

TEST_F(DmacTest, ContinueModeRunsTheBaseBlockAfterTheFirst) {
    FakePeer peer;
    for (int i = 0; i < 6; ++i) peer.out.push_back(static_cast<uint8_t>(0x10 + i));
    dmac.setPeer(0, &peer);
    program(0, 0, 0x82, 0x04, 2, 0x1000, 0xE94003);
    // The base registers hold the second block, 4 bytes at 0x1800. They must be loaded before
    // continue is set, and continue is set while the first block is still waiting for requests.
    bus.write32(reg(0, 0x1C), 0x1800);
    bus.write16(reg(0, 0x1A), 4);
    control(0, 0x80);
    control(0, 0x48);  // continue, with interrupts
    for (int i = 0; i < 6; ++i) {
        dmac.setRequest(0, true);
        dmac.setRequest(0, false);
        // The second pulse ends the first block of 2. Writing 0x40 back clears that one status
        // bit, which drops the interrupt line while the channel goes on with the base block.
        if (i == 1) {
            EXPECT_EQ(csr(0), 0x48);  // BTC and still active
            EXPECT_TRUE(lineOn);
            bus.write8(reg(0, 0x00), 0x40);
            EXPECT_FALSE(lineOn);
        }
    }
    EXPECT_EQ(bytesAt(0x1000, 2), (std::vector<uint8_t>{0x10, 0x11}));
    EXPECT_EQ(bytesAt(0x1800, 4), (std::vector<uint8_t>{0x12, 0x13, 0x14, 0x15}));
    EXPECT_EQ(csr(0), 0xE0);
}

TEST_F(DmacTest, SoftwareAbortReportsCode11AndTheErrorVector) {
    program(0, 0, 0x82, 0x04, 4, 0x1000, 0xE94003);
    bus.write8(reg(0, 0x25), 0x40);
    bus.write8(reg(0, 0x27), 0x41);
    control(0, 0x88);
    // 0x10 aborts and 0x08 keeps the interrupt enabled. With the request line low the channel was
    // still waiting, so no byte has moved.
    control(0, 0x18);
    EXPECT_EQ(csr(0), 0x90);
    EXPECT_EQ(cer(0), Dmac::kSoftwareAbortCode);
    EXPECT_TRUE(lineOn);
    EXPECT_EQ(dmac.vector(), 0x41u);
    // An abort reports through the status and the interrupt line, not through the finished
    // callback.
    EXPECT_TRUE(finishedChannels.empty());
}

TEST_F(DmacTest, TheHigherPriorityChannelInterruptsFirstAndTheOtherFollows) {
    for (int c : {2, 3}) {
        bus.write8(reg(c, 0x25), static_cast<uint8_t>(0x60 + c));
        // A lower number means higher priority, so channel 3 with 0 goes ahead of channel 2 with 2
        // in spite of its higher channel number.
        bus.write8(reg(c, 0x2D), c == 3 ? 0 : 2);
    }
    bus.write8(reg(3, 0x07), 0);
    fill(0x1000, {1});
    program(2, 0, 0x01, 0x05, 1, 0x1000, 0x2000);
    control(2, 0x88);
    EXPECT_EQ(dmac.vector(), 0x62u);
    program(3, 0, 0x01, 0x05, 1, 0x1000, 0x2100);
    control(3, 0x88);
    EXPECT_EQ(dmac.vector(), 0x63u);  // priority 0 takes over from 2
    // Clearing channel 3's status withdraws its request alone; the line stays on because channel 2
    // still waits, and the vector falls back to 0x62.
    bus.write8(reg(3, 0x00), 0xFF);
    EXPECT_TRUE(lineOn);
    EXPECT_EQ(dmac.vector(), 0x62u);
    bus.write8(reg(2, 0x00), 0xFF);
    EXPECT_FALSE(lineOn);
    EXPECT_EQ(dmac.vector(), Dmac::kNoInterruptVector);
}

TEST_F(DmacTest, HaltStopsTheChannelUntilContinue) {
    FakePeer peer;
    for (int i = 0; i < 200; ++i) peer.out.push_back(1);
    dmac.setPeer(2, &peer);
    // Auto-request, cycle-steal mode: a burst at start, then 64 units every 64 periods.
    program(2, 0x80, 0x81, 0x04, 200, 0x8000, 0);
    // A peer that refuses at the start leaves the channel active with nothing moved, so the halt
    // below arrives before the first burst.
    peer.ready = false;
    control(2, 0x80);
    EXPECT_EQ(dmac.unitsMoved(2), 0u);
    peer.ready = true;
    control(2, 0x20);
    // One millisecond, ample time for several bursts if the halt did not hold.
    scheduler.runUntil(1'000'000'000);
    EXPECT_EQ(dmac.unitsMoved(2), 0u);
    control(2, 0x40);
    // Running to the present moment handles events due now: continue schedules the next burst
    // rather than moving it inside the register write.
    scheduler.runUntil(scheduler.now());
    EXPECT_EQ(dmac.unitsMoved(2), 64u);
    // 64 periods of 4 us are 256 us, after which one more burst of 64 is due.
    scheduler.runUntil(scheduler.now() + 64 * 4'000'000);
    EXPECT_EQ(dmac.unitsMoved(2), 128u);
}

TEST_F(DmacTest, UnusedWordsReadFFAndResetRestoresTheVectors) {
    EXPECT_EQ(bus.read16(reg(0, 0x02)), 0x00FF);
    EXPECT_EQ(bus.read16(reg(1, 0x3C)), 0x00FF);
    bus.write8(reg(1, 0x25), 0x77);
    bus.write8(reg(1, 0x3F), 0x03);
    // The vector is in the odd byte of its word, and the even byte reads as 0.
    EXPECT_EQ(bus.read16(reg(1, 0x24)), 0x0077);
    dmac.reset();
    EXPECT_EQ(bus.read8(reg(1, 0x25)), 0x0F);
    EXPECT_EQ(bus.read8(reg(1, 0x27)), 0x0F);
    EXPECT_EQ(bus.read8(reg(1, 0x3F)), 0x00);
}

}  // namespace
}  // namespace x68k
