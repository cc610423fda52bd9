/*
 * Drives the floppy controller through its bus registers, with a DMAC and a scheduler around it
 * and a generated 2HD image in drive 0. A test writes command bytes to the data register, advances
 * simulated time, then drains the result bytes and compares them as a whole. For DMA transfers the
 * channel is programmed before the command goes out, and its completion callback supplies the
 * terminal count that ends the command. Other callbacks record the interrupt line, media changes
 * and ejections in fixture fields.
 */
#include "machine/storage/fdc.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "machine/tests/kit/floppy_builders.hpp"

namespace x68k {
namespace {

constexpr uint32_t kFdc = 0xE94000;
constexpr uint32_t kStatus = kFdc + 1;
constexpr uint32_t kData = kFdc + 3;
constexpr uint32_t kDriveControl = kFdc + 5;
constexpr uint32_t kDmac = 0xE84000;
// Scheduler time is in picoseconds, so a millisecond is 10^9 units.
constexpr uint64_t kMs = 1'000'000'000;

class FdcTest : public ::testing::Test {
protected:
    // The bus is static and outlives a fixture, so the windows are mapped anew onto this test's
    // devices. SPECIFY comes last because it already travels through the mapped data register.
    void SetUp() override {
        scheduler.reset(nullptr, nullptr, nullptr);
        dmac.setup(&scheduler, &bus, {nullptr, &FdcTest::dmaFinished, nullptr, this});
        dmac.setPeer(0, &fdc);
        dmac.reset();
        fdc.setup(&scheduler, &dmac, {&FdcTest::interrupt, &FdcTest::mediaChanged, &FdcTest::ejected, this});
        fdc.reset();
        fdc.setWaitMode(0);
        bus.map(kDmac, kDmac + 0x1FFF, &dmac);
        bus.map(kFdc, kFdc + 0x1FFF, &fdc);
        ASSERT_TRUE(disk->load(test::raw2hdImage(), "disk.xdf"));
        fdc.setDrive(0, disk.get());
        // SRT 13 (3 ms steps), HUT 15, HLT 8 (16 ms head load), DMA mode.
        command({0x03, 0xDF, 0x10});
    }
    // Channel 0 running out acts as terminal count. Without this link a read would go on to its
    // last record and report end of cylinder instead of a normal end.
    static void dmaFinished(void* context, int channel) {
        if (channel == 0) static_cast<FdcTest*>(context)->fdc.terminalCount();
    }
    static void interrupt(void* context, bool on) { static_cast<FdcTest*>(context)->interruptOn = on; }
    static void mediaChanged(void* context, int drive) { static_cast<FdcTest*>(context)->changes.push_back(drive); }
    static void ejected(void* context, int drive) { static_cast<FdcTest*>(context)->ejections.push_back(drive); }

    void command(const std::vector<uint8_t>& bytes) {
        for (uint8_t b : bytes) bus.write8(kData, b);
    }
    // Request, direction and busy bits together mark a waiting result byte. A command still
    // running yields an empty vector. The mask ignores 0x20, so during non-DMA execution (0xF0)
    // this loop would take sector bytes as well.
    std::vector<uint8_t> results() {
        std::vector<uint8_t> out;
        while ((bus.read8(kStatus) & 0xD0) == 0xD0) out.push_back(bus.read8(kData));
        return out;
    }
    void run(uint64_t ps) { scheduler.runUntil(scheduler.now() + ps); }
    // DMAC channel 0 for count bytes at memory, device to memory (read) or back.
    void programDma(bool toMemory, uint16_t count, uint32_t memory) {
        // Ones written to the status byte clear the flags of the previous transfer. The start bit
        // in register 7 goes last, once direction, count and both addresses are in place.
        bus.write16(kDmac + 0x00, 0xFF00);
        bus.write8(kDmac + 0x05, toMemory ? 0x82 : 0x02);
        bus.write8(kDmac + 0x06, 0x04);
        bus.write16(kDmac + 0x0A, count);
        bus.write32(kDmac + 0x0C, memory);
        bus.write32(kDmac + 0x14, kData);
        bus.write8(kDmac + 0x07, 0x80);
    }
    // The farthest seek used here is 80 steps of 3 ms, 240 ms, so 300 ms covers it. SENSE
    // INTERRUPT then takes the pending interrupt, so that a later check of the line sees only the
    // command under test.
    void seekTo(int cylinder) {
        command({0x0F, 0x00, static_cast<uint8_t>(cylinder)});
        run(300 * kMs);
        command({0x08});
        ASSERT_EQ(results(), (std::vector<uint8_t>{0x20, static_cast<uint8_t>(cylinder)}));
    }
    // Bytes of the image behind cylinder, head, record (raw 2HD layout).
    static uint32_t rawOffset(int c, int h, int r) { return static_cast<uint32_t>(((c * 2 + h) * 8 + r - 1) * 1024); }
    // Samples every 61st byte. 61 shares no factor with 1024, so the samples land at different
    // places in successive sectors; 2048 bytes take 34 checks.
    void expectMemoryHoldsImage(uint32_t memory, uint32_t imageOffset, uint32_t bytes) {
        for (uint32_t i = 0; i < bytes; i += 61) {
            ASSERT_EQ(bus.read8(memory + i), disk->data()[imageOffset + i]) << "byte " << i;
        }
    }

    static inline Bus bus;
    Scheduler scheduler;
    Dmac dmac;
    Fdc fdc;
    // Owned here while the controller gets a plain pointer, so a test can protect or reload the
    // disk while it sits in the drive.
    std::unique_ptr<FloppyImage> disk = std::make_unique<FloppyImage>();
    bool interruptOn = false;
    std::vector<int> changes, ejections;
};

TEST_F(FdcTest, SenseInterruptWithNothingPendingAndUnknownCommandsGive80Alone) {
    command({0x08});
    EXPECT_EQ(results(), std::vector<uint8_t>{0x80});
    EXPECT_EQ(bus.read8(kStatus), 0x80);
    command({0x1F});
    EXPECT_EQ(results(), std::vector<uint8_t>{0x80});
    command({0x0F});
    EXPECT_EQ(bus.read8(kStatus), 0x90);  // receiving a command
}

TEST_F(FdcTest, SeekTakesItsStepsAndRaisesTheInterrupt) {
    // Ten steps of 3 ms end at 30 ms, which makes 29 ms just too early.
    command({0x0F, 0x00, 10});
    EXPECT_EQ(bus.read8(kStatus), 0x81);  // drive 0 seeking
    run(29 * kMs);
    EXPECT_FALSE(interruptOn);
    run(1 * kMs);
    EXPECT_TRUE(interruptOn);
    // The line drops when the command is accepted, before its result bytes are read.
    command({0x08});
    EXPECT_FALSE(interruptOn);
    EXPECT_EQ(results(), (std::vector<uint8_t>{0x20, 10}));
    EXPECT_EQ(fdc.cylinder(0), 10);

    fdc.setWaitMode(2);  // no wait: the seek completes at once
    command({0x07, 0x00});
    run(0);
    command({0x08});
    EXPECT_EQ(results(), (std::vector<uint8_t>{0x20, 0}));
}

TEST_F(FdcTest, SeekAndReadOnAnEmptyDriveReportNotReady) {
    // The failed seek interrupts without any time passing. 0x69 is abnormal end 0x40, seek end
    // 0x20, not ready 0x08 and drive 1; the cylinder stays 0.
    command({0x0F, 0x01, 5});
    EXPECT_TRUE(interruptOn);
    command({0x08});
    EXPECT_EQ(results(), (std::vector<uint8_t>{0x69, 0}));
    // 0x05 names head 1 of drive 1, yet ST0 is 0x49 without the head bit 0x04. The head appears
    // only in the echoed ID.
    command({0x46, 0x05, 0, 1, 1, 3, 1, 27, 255});
    EXPECT_EQ(results(), (std::vector<uint8_t>{0x49, 0, 0, 0, 1, 1, 3}));
}

TEST_F(FdcTest, ReadDataByDmaFillsMemoryWithTheSectorsAndEndsAtTerminalCount) {
    seekTo(2);
    // 2048 bytes are exactly records 3 and 4, so terminal count falls at the end of the last
    // record.
    programDma(true, 2048, 0x10000);
    command({0x46, 0x04, 2, 1, 3, 3, 4, 27, 255});  // head 1, records 3-4
    EXPECT_EQ(bus.read8(kStatus), 0x10);
    run(16 * kMs);  // head load
    EXPECT_EQ(fdc.takeDiskActivity(), 1);
    EXPECT_TRUE(interruptOn);
    // The ID names the sector after the transfer: record 4 was the last, so it moves to cylinder
    // 3, record 1, and stays on head 1 without multi-track.
    EXPECT_EQ(results(), (std::vector<uint8_t>{0x04, 0, 0, 3, 1, 1, 3}));
    expectMemoryHoldsImage(0x10000, rawOffset(2, 1, 3), 2048);
    EXPECT_EQ(dmac.channel(0).csr, 0xE0);
}

TEST_F(FdcTest, RealTimingMovesOneByteEvery16Microseconds) {
    fdc.setWaitMode(1);
    programDma(true, 1024, 0x20000);
    command({0x46, 0x00, 0, 0, 1, 3, 1, 27, 255});
    // After the head load one byte moves per byte time: 100 first, then the other 924 of 1024.
    run(16 * kMs + Fdc::kByteTime * 100);
    EXPECT_EQ(dmac.unitsMoved(0), 100u);
    run(Fdc::kByteTime * 924);
    EXPECT_EQ(dmac.unitsMoved(0), 1024u);
    EXPECT_EQ(results(), (std::vector<uint8_t>{0x00, 0, 0, 1, 0, 1, 3}));
    expectMemoryHoldsImage(0x20000, 0, 1024);
}

TEST_F(FdcTest, AMissingSectorEndsWithNoDataAThirdOfASecondLater) {
    // Tracks hold eight records, so record 9 is never found. The two runs bracket the end between
    // 349 and 350 ms, head load included.
    command({0x46, 0x00, 0, 0, 9, 3, 9, 27, 255});
    run(16 * kMs + 333 * kMs);
    EXPECT_FALSE(interruptOn);
    run(1 * kMs);
    EXPECT_TRUE(interruptOn);
    EXPECT_EQ(results(), (std::vector<uint8_t>{0x40, 0x04, 0, 0, 0, 9, 3}));
}

TEST_F(FdcTest, MultiTrackReadContinuesOnHeadOne) {
    // Bit 0x80 of 0xC6 is multi-track: records 7 and 8 of head 0 fill 2048 bytes, record 1 of head
    // 1 the last 1024, and record 2 is reported as next.
    programDma(true, 3 * 1024, 0x30000);
    command({0xC6, 0x00, 0, 0, 7, 3, 8, 27, 255});
    run(20 * kMs);
    EXPECT_EQ(results(), (std::vector<uint8_t>{0x04, 0, 0, 0, 1, 2, 3}));
    expectMemoryHoldsImage(0x30000, rawOffset(0, 0, 7), 2048);
    expectMemoryHoldsImage(0x30000 + 2048, rawOffset(0, 1, 1), 1024);
}

TEST_F(FdcTest, WriteDataByDmaChangesTheImageAndMarksIt) {
    for (uint32_t i = 0; i < 1024; ++i) bus.write8(0x40000 + i, static_cast<uint8_t>(i ^ 0x5A));
    const uint32_t before = disk->changeCounter();
    programDma(false, 1024, 0x40000);
    command({0x45, 0x00, 0, 0, 5, 3, 5, 27, 255});
    run(20 * kMs);
    EXPECT_EQ(results(), (std::vector<uint8_t>{0x00, 0, 0, 1, 0, 1, 3}));
    for (uint32_t i = 0; i < 1024; ++i) ASSERT_EQ(disk->data()[rawOffset(0, 0, 5) + i], static_cast<uint8_t>(i ^ 0x5A));
    EXPECT_EQ(disk->data()[rawOffset(0, 0, 6)], test::imageByte(rawOffset(0, 0, 6)));
    EXPECT_TRUE(disk->changed());
    EXPECT_EQ(disk->changeCounter(), before + 1);

    disk->setWriteProtected(true);
    // A protected disk is refused before head load and DMA, so the result is ready without running
    // time. ST1 0x02 means not writable.
    command({0x45, 0x04, 0, 1, 5, 3, 5, 27, 255});
    EXPECT_EQ(results(), (std::vector<uint8_t>{0x44, 0x02, 0, 0, 1, 5, 3}));
}

TEST_F(FdcTest, ReadIdReportsTheTrackSectorsInRotation) {
    std::vector<int> records;
    for (int i = 0; i < 10; ++i) {
        command({0x4A, 0x00});
        run(21 * kMs + 16 * kMs);
        const std::vector<uint8_t> r = results();
        ASSERT_EQ(r.size(), 7u);
        records.push_back(r[5]);
    }
    // The position carries over between commands and wraps after the eighth sector.
    EXPECT_EQ(records, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 1, 2}));
    seekTo(80);  // beyond the image's cylinders
    command({0x4A, 0x00});
    run(400 * kMs);
    EXPECT_EQ(results(), (std::vector<uint8_t>{0x40, 0x01, 0, 0, 0, 0, 0}));
}

TEST_F(FdcTest, NonDmaModeMovesTheSectorThroughTheDataRegister) {
    // Bit 0 of the last SPECIFY byte turns DMA off. The status then shows 0xF0 for sector bytes
    // and 0xD0 for results, which ends the loop below at the right byte.
    command({0x03, 0xDF, 0x11});
    command({0x46, 0x00, 0, 0, 2, 3, 2, 27, 255});
    run(20 * kMs);
    ASSERT_EQ(bus.read8(kStatus), 0xF0);
    std::vector<uint8_t> bytes;
    while (bus.read8(kStatus) == 0xF0) bytes.push_back(bus.read8(kData));
    ASSERT_EQ(bytes.size(), 1024u);
    for (uint32_t i = 0; i < 1024; ++i) ASSERT_EQ(bytes[i], test::imageByte(rawOffset(0, 0, 2) + i));
    // Without terminal count the read runs to the end of the cylinder.
    EXPECT_EQ(results(), (std::vector<uint8_t>{0x40, 0x80, 0, 0, 0, 2, 3}));
}

TEST_F(FdcTest, SenseDriveStatusDescribesTheDrive) {
    struct Case {
        uint8_t unitHead;
        bool media, protect, forceReady;
        uint8_t st3;
    };
    // ST3 combines 0x40 protected, 0x20 ready, 0x10 track 0, 0x08 two-sided, 0x04 head and the
    // unit number. Forcing ready on an empty drive gives 0x79 for drive 1 but only 0x22 for drive
    // 2.
    const Case cases[] = {
        {0x00, true, false, false, 0x38}, {0x04, true, true, false, 0x7C},  {0x01, false, false, false, 0x01},
        {0x01, false, false, true, 0x79}, {0x02, false, false, true, 0x22}, {0x03, false, false, false, 0x03},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.unitHead));
        fdc.setDrive(c.unitHead & 3, c.media ? disk.get() : nullptr);
        disk->setWriteProtected(c.protect);
        fdc.setForceReady(c.forceReady);
        command({0x04, c.unitHead});
        EXPECT_EQ(results(), std::vector<uint8_t>{c.st3});
        fdc.setDrive(c.unitHead & 3, nullptr);
    }
}

TEST_F(FdcTest, TheDriveControlEjectsDeselectedDrivesUnlessDisabled) {
    bus.write8(kDriveControl, 0x01);
    EXPECT_EQ(bus.read8(kDriveControl), 0x80);
    // Dropping the select bit together with 0x20 is what ejects; 0x40 beside it blocks that. Drive
    // 0 must therefore be selected again before 0x20 alone can eject it.
    bus.write8(kDriveControl, 0x60);  // eject disabled
    EXPECT_TRUE(fdc.hasMedia(0));
    bus.write8(kDriveControl, 0x01);
    bus.write8(kDriveControl, 0x20);
    EXPECT_FALSE(fdc.hasMedia(0));
    EXPECT_EQ(ejections, std::vector<int>{0});
    bus.write8(kDriveControl, 0x01);
    EXPECT_EQ(bus.read8(kDriveControl), 0x00);
}

TEST_F(FdcTest, RemovingTheDiskEndsARunningRead) {
    command({0x46, 0x00, 0, 0, 1, 3, 1, 27, 255});
    fdc.setDrive(0, nullptr);
    EXPECT_EQ(changes.back(), 0);
    EXPECT_EQ(results(), (std::vector<uint8_t>{0x48, 0, 0, 0, 0, 1, 3}));
    // Runs well past the head load to show that the ended read leaves no event behind that would
    // revive it.
    run(400 * kMs);
    EXPECT_EQ(bus.read8(kStatus), 0x80);
}

TEST_F(FdcTest, AHugeSizeCodeFromTheImageMovesOnlyTheSectorsBytes) {
    // A length computed by shifting with 0xFF would be meaningless, so the 256 bytes stored in the
    // image must decide.
    test::D88Track track{0, {{0, 0, 1, 0xFF, 256, false}, {0, 0, 2, 1, 256, false}}};
    ASSERT_TRUE(disk->load(test::d88Image({track}), "odd.d88"));
    programDma(true, 512, 0x50000);
    command({0x46, 0x00, 0, 0, 1, 0xFF, 1, 27, 255});
    run(20 * kMs);
    // Only half of the DMA count arrives, so no terminal count comes and the command ends as end
    // of cylinder.
    EXPECT_EQ(dmac.unitsMoved(0), 256u);
    const uint32_t data = disk->findSector(0, 0, 0, 1, 0xFF)->offset;
    expectMemoryHoldsImage(0x50000, data, 256);
    EXPECT_EQ(results(), (std::vector<uint8_t>{0x40, 0x80, 0, 0, 0, 1, 0xFF}));
}

}  // namespace
}  // namespace x68k
