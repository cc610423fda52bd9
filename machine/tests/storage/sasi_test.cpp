/*
 * Drives the SASI controller through its data, status and select registers, with images served by
 * an in-memory host. A test selects a target, writes the command bytes, moves data by register or
 * by DMA channel 1, and lets finish() take the status and message bytes. The status register shows
 * the bus phase, and the helpers rely on it to know when to stop. Units are numbered target times
 * two plus logical unit, which links the setHardDisk() slots to the selections and command bytes.
 */
#include "machine/storage/sasi.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "machine/tests/kit/memory_host.hpp"

namespace x68k {
namespace {

using test::MemoryHost;

constexpr uint32_t kSasi = 0xE96000;
constexpr uint32_t kData = kSasi + 1;
constexpr uint32_t kStatus = kSasi + 3;
constexpr uint32_t kSelect = kSasi + 7;
// Channel 1's registers, 0x40 above those of channel 0.
constexpr uint32_t kDmac1 = 0xE84040;
constexpr const char* kImage = "/hd/disk.hdf";

// Multiplying by 13 alone would repeat in each 256-byte sector, so the sector number is mixed in
// to expose a wrong block. Offset 0x123400 gives 0 + 0x6C + 0x12 = 0x7E.
uint8_t sectorByte(uint64_t offset) {
    return static_cast<uint8_t>(offset * 13 + (offset >> 8) * 7 + (offset >> 16));
}

class SasiTest : public ::testing::Test {
protected:
    void SetUp() override {
        scheduler.reset(nullptr, nullptr, nullptr);
        folder.setup(host.callbacks(), "/data");
        // No completion callbacks are given: the controller has to end a transfer by its own
        // sector count.
        dmac.setup(&scheduler, &bus, {});
        dmac.setPeer(Sasi::kDmaChannel, &sasi);
        dmac.reset();
        // The floppy controller is here only because the media manager takes one.
        fdc.setup(&scheduler, &dmac, {});
        media->setup(host.callbacks(), &folder, &fdc);
        sasi.setup(&scheduler, host.callbacks(), &dmac, media.get(), &SasiTest::line, this);
        sasi.reset();
        bus.map(kSasi, kSasi + 0x1FFF, &sasi);
        bus.map(0xE84000, 0xE85FFF, &dmac);
        // A 10 MB image in which only a few blocks hold data.
        test::SparseFile& image = host.sparseFiles[kImage];
        image.size = 10u << 20;
        // Fills blocks 0x1234 to 0x1237; the rest of the image reads as zero.
        for (uint64_t offset = 0x123400; offset < 0x123400 + 4 * 256; ++offset)
            image.setByte(offset, sectorByte(offset));
        ASSERT_EQ(media->setHardDisk(0, kImage), 0);
    }
    static void line(void* context, bool on) { static_cast<SasiTest*>(context)->interruptOn = on; }

    uint8_t status() { return bus.read8(kStatus); }
    // Selection takes two steps: the target's bit raises busy (0x02), and the write to the status
    // register ends selection and opens the command phase (0x0B).
    void select(int target) {
        bus.write8(kSelect, static_cast<uint8_t>(1 << target));
        bus.write8(kStatus, 0);
    }
    void command(const std::vector<uint8_t>& bytes) {
        for (uint8_t b : bytes) bus.write8(kData, b);
    }
    // 0x07 is busy, request and input without the command bit, so the loop ends at the status
    // phase. It yields nothing when the target is waiting or has refused the command.
    std::vector<uint8_t> dataIn() {
        std::vector<uint8_t> bytes;
        while (status() == 0x07) bytes.push_back(bus.read8(kData));
        return bytes;
    }
    void dataOut(const std::vector<uint8_t>& bytes) {
        for (uint8_t b : bytes) {
            ASSERT_EQ(status(), 0x03);
            bus.write8(kData, b);
        }
    }
    // The status byte and message of a finished command; the bus is free after them.
    int finish() {
        // 0x0F is the status phase; -1 tells the caller that the command has not reached it.
        if (status() != 0x0F) return -1;
        EXPECT_TRUE(interruptOn);
        const int s = bus.read8(kData);
        EXPECT_EQ(status(), 0x1F);
        EXPECT_EQ(bus.read8(kData), 0);
        EXPECT_EQ(status(), 0x00);
        EXPECT_FALSE(interruptOn);
        return s;
    }
    uint8_t imageAt(uint64_t offset) { return host.sparseFiles[kImage].byteAt(offset); }
    void programDma(bool toMemory, uint16_t count, uint32_t memory) {
        bus.write16(kDmac1 + 0x00, 0xFF00);
        bus.write8(kDmac1 + 0x05, toMemory ? 0x82 : 0x02);
        bus.write8(kDmac1 + 0x06, 0x04);
        bus.write16(kDmac1 + 0x0A, count);
        bus.write32(kDmac1 + 0x0C, memory);
        bus.write32(kDmac1 + 0x14, kData);
        bus.write8(kDmac1 + 0x07, 0x80);
    }

    MemoryHost host;
    static inline Bus bus;
    Scheduler scheduler;
    DataFolder folder;
    Dmac dmac;
    Fdc fdc;
    std::unique_ptr<MediaManager> media = std::make_unique<MediaManager>();
    Sasi sasi;
    bool interruptOn = false;
};

TEST_F(SasiTest, SelectingATargetWithoutAnImageLeavesTheBusFree) {
    // Bit 2 names target 2, which has no image.
    bus.write8(kSelect, 0x04);
    EXPECT_EQ(status(), 0x00);
    bus.write8(kSelect, 0x01);
    EXPECT_EQ(status(), 0x02);
    bus.write8(kStatus, 0);
    EXPECT_EQ(status(), 0x0B);
}

TEST_F(SasiTest, ReadThroughTheDataRegisterOpensTheImageForEverySector) {
    select(0);
    // Counted after selection, so only the opens made by the command itself are compared.
    const int opensBefore = host.openCount(kImage);
    command({0x08, 0x00, 0x12, 0x34, 3, 0});  // block 0x1234, three sectors
    std::vector<uint8_t> bytes = dataIn();
    ASSERT_EQ(bytes.size(), 768u);
    for (uint32_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], sectorByte(0x123400 + i)) << i;
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(host.openCount(kImage) - opensBefore, 1 + 3);  // the size check, then one per sector
    EXPECT_EQ(host.openHandles(), 0);
}

TEST_F(SasiTest, AReadPastTheImageEndIsACheckCondition) {
    host.files["/hd/small.hdf"] = std::vector<uint8_t>(512, 0x55);
    // Slot 2 is logical unit 0 of target 1. The 512-byte image holds blocks 0 and 1, so two
    // sectors from block 1 are refused before any data phase, while one sector is fine.
    ASSERT_EQ(media->setHardDisk(2, "/hd/small.hdf"), 0);
    select(1);
    command({0x08, 0x00, 0x00, 0x01, 2, 0});
    EXPECT_EQ(finish(), 2);
    select(1);
    command({0x08, 0x00, 0x00, 0x01, 1, 0});
    EXPECT_EQ(dataIn(), std::vector<uint8_t>(256, 0x55));
    EXPECT_EQ(finish(), 0);
}

TEST_F(SasiTest, ACountOfZeroMoves256Sectors) {
    select(0);
    command({0x08, 0x00, 0x00, 0x00, 0, 0});
    // 65536 bytes. The blocks lie below the filled ones, so only the amount is checked.
    EXPECT_EQ(dataIn().size(), 256u * 256);
    EXPECT_EQ(finish(), 0);
}

TEST_F(SasiTest, WriteAndReadByDmaChannel1) {
    for (uint32_t i = 0; i < 512; ++i) bus.write8(0x10000 + i, static_cast<uint8_t>(i * 3 + 1));
    // The channel has to be armed before the command, because requests start once the data phase
    // opens.
    programDma(false, 512, 0x10000);
    select(0);
    command({0x0A, 0x00, 0x10, 0x00, 2, 0});  // block 0x1000
    scheduler.runUntil(scheduler.now() + 1'000'000'000);
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(dmac.channel(1).csr, 0xE0);
    for (uint32_t i = 0; i < 512; ++i) ASSERT_EQ(imageAt(0x100000 + i), static_cast<uint8_t>(i * 3 + 1)) << i;
    // The byte after the second sector is still zero, so the write did not run on.
    EXPECT_EQ(imageAt(0x100000 + 512), 0);

    // Reads back to a different address, so the source bytes still in memory cannot make the
    // comparison pass.
    programDma(true, 512, 0x20000);
    select(0);
    command({0x08, 0x00, 0x10, 0x00, 2, 0});
    scheduler.runUntil(scheduler.now() + 1'000'000'000);
    EXPECT_EQ(finish(), 0);
    for (uint32_t i = 0; i < 512; ++i) ASSERT_EQ(bus.read8(0x20000 + i), static_cast<uint8_t>(i * 3 + 1)) << i;
}

TEST_F(SasiTest, FormatZeroes33Sectors) {
    host.files["/hd/full.hdf"] = std::vector<uint8_t>(64 * 256, 0xA5);
    ASSERT_EQ(media->setHardDisk(1, "/hd/full.hdf"), 0);
    select(0);
    // Bit 0x20 of the second byte picks logical unit 1, hence slot 1. Blocks 5 to 37 are cleared,
    // 33 * 256 = 8448 bytes, and block 38 keeps its 0xA5.
    command({0x04, 0x20, 0x00, 0x05, 0, 0});  // LUN 1, block 5
    EXPECT_EQ(finish(), 0);
    const std::vector<uint8_t>& bytes = host.files["/hd/full.hdf"];
    std::size_t zeros = 0;
    for (uint8_t b : bytes) zeros += b == 0;
    EXPECT_EQ(zeros, 8448u);
    EXPECT_EQ(bytes[5 * 256 - 1], 0xA5);
    EXPECT_EQ(bytes[5 * 256], 0x00);
    EXPECT_EQ(bytes[38 * 256], 0xA5);
}

TEST_F(SasiTest, AnImageThatCannotOpenMakesTheCommandWaitAndRetry) {
    host.failingOpens.insert(kImage);
    select(0);
    command({0x08, 0x00, 0x12, 0x34, 1, 0});
    // Busy without request: a failed open is no error here, and the command stays pending until a
    // later attempt succeeds.
    EXPECT_EQ(status(), 0x02);
    scheduler.runUntil(scheduler.now() + 5'000'000'000);
    EXPECT_EQ(status(), 0x02);
    host.failingOpens.clear();
    scheduler.runUntil(scheduler.now() + Sasi::kRetryTime);
    EXPECT_EQ(dataIn().size(), 256u);
    EXPECT_EQ(finish(), 0);
}

TEST_F(SasiTest, TheReadinessProbeHoldsEachSectorUntilItAnswers) {
    // Static because the callback is a lambda without captures. Both are reset here, since statics
    // keep their values if the test is repeated.
    static int answer = 0;
    static std::vector<uint64_t> asked;
    answer = 0;
    asked.clear();
    host.setImageReady([](const char*, uint64_t offset, int32_t length) {
        EXPECT_EQ(length, 256);
        asked.push_back(offset);
        return answer;
    });
    select(0);
    command({0x08, 0x00, 0x12, 0x35, 1, 0});
    EXPECT_EQ(status(), 0x02);  // asks again, still waiting
    answer = 1;
    EXPECT_EQ(status(), 0x07);  // a status read retries at once
    EXPECT_EQ(dataIn().size(), 256u);
    EXPECT_EQ(finish(), 0);
    // One question from the command and one from each of the two status reads above. Once the
    // sector is loaded, reading its bytes asks no more.
    EXPECT_EQ(asked, (std::vector<uint64_t>{0x123500, 0x123500, 0x123500}));
}

TEST_F(SasiTest, SenseParametersAndUnknownCommands) {
    struct Case {
        std::vector<uint8_t> command;
        std::vector<uint8_t> out;
        std::vector<uint8_t> in;
        int status;
    };
    // REQUEST SENSE returns at most four bytes, even when nine are asked for. 0xC2 takes ten
    // parameter bytes before its status. For 0x28 the status phase must stand after all ten
    // command bytes.
    const Case cases[] = {
        {{0x03, 0, 0, 2, 0, 0}, {}, {0x01, 0x00}, 0},
        {{0x03, 0, 0, 9, 0, 0}, {}, {0x01, 0x00, 0x00, 0x00}, 0},
        {{0x00, 0, 0, 0, 0, 0}, {}, {}, 0},
        {{0x00, 0x20, 0, 0, 0, 0}, {}, {}, 2},  // unit 1 has no image
        {{0xC2, 0, 0, 0, 0, 0}, std::vector<uint8_t>(10, 7), {}, 0},
        {{0x15, 0, 0, 0, 0, 0}, {}, {}, 2},
        {{0x28, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}, {}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command[0]);
        select(0);
        command(c.command);
        dataOut(c.out);
        EXPECT_EQ(dataIn(), c.in);
        EXPECT_EQ(finish(), c.status);
    }
}

TEST_F(SasiTest, ALogicalUnitBeyondTheSixteenIsRefused) {
    // Slot 15 is logical unit 1 of target 7, which makes the target selectable, so the refusal
    // comes from the unit number 7 * 2 + 7 = 21.
    ASSERT_EQ(media->setHardDisk(15, kImage), 0);
    select(7);
    command({0x08, 0xE0, 0x00, 0x00, 1, 0});  // LUN 7 on target 7 would be unit 21
    EXPECT_EQ(finish(), 2);
}

}  // namespace
}  // namespace x68k
