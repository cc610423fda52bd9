// The storage devices inside the machine, driven by a 68000 program: the stand-in IPL ROM reads and writes
// sectors through the floppy controller and DMAC channel 0, the SASI controller and the SCSI board's SPC with
// channel 1, and the tests compare the images' bytes before and after.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/machine.hpp"
#include "machine/tests/kit/floppy_builders.hpp"
#include "machine/tests/kit/memory_host.hpp"
#include "machine/tests/kit/standin_roms.hpp"
#include "machine/tests/kit/storage_jobs.hpp"

namespace x68k {
namespace {

using test::DiskJob;
using test::JobKind;
using test::MemoryHost;

constexpr const char* kFolder = "/x68k";
constexpr const char* kFloppy = "/disks/work.xdf";
constexpr const char* kSasiImage = "/hd/sasi.hdf";
constexpr const char* kScsiImage = "/hd/scsi.hds";
constexpr const char* kCdImage = "/cd/disc.iso";
constexpr int kMaxFrames = 600;
// The shift goes in the high byte of a SCSI job's unit field and the SCSI ID in the low byte, so
// the CD at ID 4 becomes 0x0B04. The hard disk jobs pass a bare 2, leaving the high byte 0, and
// their block numbers count 512 bytes.
constexpr uint16_t kCdBlockShift = 11 << 8;  // 2048-byte blocks, for the program

// Byte offset of a sector in the raw image, ordered by cylinder, head and sector, with eight
// 1024-byte sectors a track. Sectors count from 1, hence the r - 1: (40, 0, 3) gives (80 * 8 + 2)
// * 1024 = 657,408.
uint32_t rawOffset(int c, int h, int r) {
    return static_cast<uint32_t>(((c * 2 + h) * 8 + r - 1) * 1024);
}

// The host is new for each test, while the machine comes from Machine::instance() and is not owned
// here. A test therefore calls boot() before it uses the bus, which ties the machine to this
// test's host.
class StorageMachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        host.files["/x68k/iplrom.dat"] = test::storageIplRom();
        host.files["/x68k/cgrom.dat"] = test::characterRomImage();
        host.files["/x68k/scsiexrom.dat"] = std::vector<uint8_t>(8192, 0x4E);
        host.files[kFloppy] = test::raw2hdImage();
        // Both hard disk images are sparse: a size plus a few marked bytes is enough. Bytes that
        // were not set read as 0, which the SASI test uses to detect a write that runs too far.
        test::SparseFile& sasi = host.sparseFiles[kSasiImage];
        sasi.size = 40u << 20;
        // 1024 bytes cover SASI sectors 5000 to 5003 at 256 bytes each. The cast wraps the
        // pattern: byte 50 is 253, byte 51 is 258 - 256 = 2.
        for (uint32_t i = 0; i < 1024; ++i) sasi.setByte(5000 * 256 + i, static_cast<uint8_t>(i * 5 + 3));
        test::SparseFile& scsi = host.sparseFiles[kScsiImage];
        scsi.size = 100u << 20;
        for (uint32_t i = 0; i < 1024; ++i) scsi.setByte(9000 * 512 + i, static_cast<uint8_t>(i * 11 + 1));
        host.files[kCdImage] = std::vector<uint8_t>(16 * 2048, 0);
        // Block 3 alone carries data on an otherwise zero disc, so a read from the wrong block
        // shows up at once.
        for (uint32_t i = 0; i < 2048; ++i) host.files[kCdImage][3 * 2048 + i] = static_cast<uint8_t>(i ^ 0x3C);
        machine.setCpuMhz(10);
        machine.setRamMb(2);
        machine.setRamForced(false);
    }

    // Calling this again in the same test acts as a restart with whatever files the host holds by
    // then. The ASSERT leaves just this helper on failure, not the test that called it.
    void boot() {
        const char* missing = nullptr;
        ASSERT_TRUE(machine.init(host.callbacks(), kFolder, &missing));
        test::installFrameClock(machine);
    }
    // The jobs go into the machine's RAM first, then frames run until the program has finished
    // them or kMaxFrames is reached. Result words stay in RAM, where the tests fetch them by the
    // job's index in the list.
    void run(const std::vector<DiskJob>& jobs) {
        test::writeJobs(machine.bus(), jobs);
        const int frames = test::runJobs(machine, kMaxFrames);
        ASSERT_TRUE(test::jobsDone(machine.bus())) << "after " << frames << " frames";
    }
    // The tests that write to a disk repeat this formula, i * 7 + seed, when they check the image,
    // so the two must change together.
    void fillRam(uint32_t address, uint32_t bytes, uint8_t seed) {
        for (uint32_t i = 0; i < bytes; ++i) machine.bus().write8(address + i, static_cast<uint8_t>(i * 7 + seed));
    }
    std::vector<uint8_t> ram(uint32_t address, uint32_t bytes) {
        std::vector<uint8_t> v;
        for (uint32_t i = 0; i < bytes; ++i) v.push_back(machine.bus().read8(address + i));
        return v;
    }
    // Returns a copy; at + n must not exceed v.size(), as nothing here checks it.
    static std::vector<uint8_t> slice(const std::vector<uint8_t>& v, uint32_t at, uint32_t n) {
        return {v.begin() + at, v.begin() + at + n};
    }

    MemoryHost host;
    Machine& machine = Machine::instance();
};

TEST_F(StorageMachineTest, TheDevicesSitInTheAddressMap) {
    boot();
    Bus& bus = machine.bus();
    EXPECT_EQ(bus.pageDevice(0xE84000), &machine.dmac());
    // The last byte below 0xE96000 still belongs to the floppy controller, so this line and the
    // next pin the border between the two devices.
    EXPECT_EQ(bus.pageDevice(0xE95FFF), &machine.fdc());
    EXPECT_EQ(bus.pageDevice(0xE96000), &machine.sasi());
    EXPECT_EQ(bus.pageDevice(0xEA0000), &machine.scsiBoard());
    EXPECT_EQ(bus.read8(0xE84025), 0x0F);  // DMAC channel 0 vector after reset
    EXPECT_EQ(bus.read8(0xE94001), 0x80);  // floppy controller ready for a command
    // With no device requesting, level 3 answers with the 68000's spurious interrupt vector, 24,
    // rather than its autovector, 27.
    EXPECT_EQ(machine.interruptVector(3), 24u);
}

TEST_F(StorageMachineTest, Channel1ElsewhereThanTheDiskControllersMovesBusBytes) {
    boot();
    Bus& bus = machine.bus();
    fillRam(0x8000, 64, 0x30);
    // Ones in the high byte clear status left over in channel 1; the start bit is written last,
    // once the count and both addresses are in place.
    bus.write16(0xE84040, 0xFF00);
    bus.write8(0xE84045, 0x01);  // memory to "device", auto-request
    bus.write8(0xE84046, 0x05);  // both addresses count up
    bus.write16(0xE8404A, 64);
    bus.write32(0xE8404C, 0x8000);
    // The device address is plain RAM, not a disk controller's port, so this channel must do
    // ordinary bus cycles on both sides.
    bus.write32(0xE84054, 0x9000);
    bus.write8(0xE84047, 0x80);
    // No frame has run since the start, so the whole copy must have happened inside the write to
    // 0xE84047.
    EXPECT_EQ(ram(0x9000, 64), ram(0x8000, 64));
    EXPECT_EQ(bus.read8(0xE84040), 0xE0);
}

TEST_F(StorageMachineTest, TheScsiBoardNeedsItsWholeRom) {
    struct Case {
        long size;  // -1: no file
        bool present;
    };
    // The good ROM comes first, so the later cases also show that a new init takes the board away
    // again. One byte too few or too many counts the same as no file.
    const Case cases[] = {{8192, true}, {8191, false}, {8193, false}, {-1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        if (c.size < 0) {
            host.files.erase("/x68k/scsiexrom.dat");
        } else {
            host.files["/x68k/scsiexrom.dat"] = std::vector<uint8_t>(static_cast<std::size_t>(c.size), 0x4E);
        }
        boot();
        EXPECT_EQ(machine.hasScsiBoard(), c.present);
        // Two 0x4E filler bytes make 0x4E4E when the ROM is mapped; without the board the address
        // reads as all ones.
        EXPECT_EQ(machine.bus().read16(0xEA0100), c.present ? 0x4E4E : 0xFFFF);
        EXPECT_EQ(machine.interruptVector(2), c.present ? 0xF6u : kAutovectorCode);
        // Files opened during init must be closed again even when their length is refused.
        EXPECT_EQ(host.openHandles(), 0);
    }
}

TEST_F(StorageMachineTest, AProgramReadsAndWritesFloppySectorsAndTheImageSurvivesWriteBack) {
    boot();
    ASSERT_EQ(machine.mediaManager().insertFloppy(0, kFloppy), 0);
    // Copied before the jobs run, because the shutdown below replaces the host's file.
    const std::vector<uint8_t> before = host.files[kFloppy];
    fillRam(0x30000, 2048, 0x21);
    const std::vector<uint8_t> written = ram(0x30000, 2048);
    // Eight sectors from sector 1 are one full track, 8 * 1024 = 8192 bytes. The write covers
    // sectors 3 and 4 of another track, so the two jobs do not overlap on the disk.
    run({{JobKind::FloppyRead, 0, test::floppyBlock(3, 1, 1), 8, 0x10000},
         {JobKind::FloppyWrite, 0, test::floppyBlock(40, 0, 3), 2, 0x30000}});
    EXPECT_EQ(test::jobResult(machine.bus(), 0), 0x0400);  // ST0 head 1, no errors
    EXPECT_EQ(test::jobResult(machine.bus(), 1), 0x0000);
    EXPECT_EQ(ram(0x10000, 8192), slice(before, rawOffset(3, 1, 1), 8192));
    FrameResult result{};
    machine.runFrame(result);
    EXPECT_EQ(result.diskActivity, 0u);  // reported once, by the frame of the read

    machine.shutdown();  // writes the changed image at once
    // Comparing the entire image proves both that the 2048 new bytes arrived and that no other
    // byte changed.
    std::vector<uint8_t> expected = before;
    std::copy(written.begin(), written.end(), expected.begin() + rawOffset(40, 0, 3));
    EXPECT_EQ(host.files[kFloppy], expected);

    // The same path goes in again after the nullptr call, so the read that follows checks the
    // image that was written back.
    ASSERT_EQ(machine.mediaManager().insertFloppy(0, nullptr), 0);
    ASSERT_EQ(machine.mediaManager().insertFloppy(0, kFloppy), 0);
    run({{JobKind::FloppyRead, 0, test::floppyBlock(40, 0, 3), 2, 0x50000}});
    EXPECT_EQ(ram(0x50000, 2048), written);
}

TEST_F(StorageMachineTest, AProgramReadsAWholeDiskTrackByTrack) {
    boot();
    ASSERT_EQ(machine.mediaManager().insertFloppy(0, kFloppy), 0);
    run({{JobKind::FloppyReadDisk, 0, 0, 0, 0x10000}});
    EXPECT_EQ(test::jobResult(machine.bus(), 0), 0);
    // 77 cylinders * 2 heads * 8 sectors * 1024 bytes. Loaded at 0x10000 it ends at 0x144000,
    // inside the 2 MB of RAM that SetUp chose.
    const std::vector<uint8_t> disk = ram(0x10000, 1'261'568);
    // A coarse pass first, so that a failure names an offset; 4099 is 4096 + 3, which shifts the
    // position within the sector at each step. The full comparison follows.
    for (uint32_t i = 0; i < disk.size(); i += 4099) ASSERT_EQ(disk[i], host.files[kFloppy][i]) << i;
    EXPECT_EQ(disk, host.files[kFloppy]);
}

TEST_F(StorageMachineTest, AProgramReadsAndWritesSasiSectorsByDma) {
    ASSERT_EQ(Machine::instance().mediaManager().setHardDisk(0, kSasiImage), 0);
    boot();
    ASSERT_EQ(machine.mediaManager().setHardDisk(0, kSasiImage), 0);
    fillRam(0x60000, 3 * 256, 0x44);
    // Jobs run in list order, so the third reads back what the second wrote. It takes sectors
    // 77776 to 77780, one more on either side of the three written.
    run({{JobKind::SasiRead, 0, 5000, 4, 0x20000},
         {JobKind::SasiWrite, 0, 77777, 3, 0x60000},
         {JobKind::SasiRead, 0, 77776, 5, 0x70000}});
    for (std::size_t j = 0; j < 3; ++j) EXPECT_EQ(test::jobResult(machine.bus(), j), 0) << j;
    const std::vector<uint8_t> sectors = ram(0x20000, 1024);
    for (uint32_t i = 0; i < 1024; ++i) ASSERT_EQ(sectors[i], static_cast<uint8_t>(i * 5 + 3)) << i;
    const test::SparseFile& image = host.sparseFiles[kSasiImage];
    for (uint32_t i = 0; i < 3 * 256; ++i) {
        ASSERT_EQ(image.byteAt(77777ull * 256 + i), static_cast<uint8_t>(i * 7 + 0x44)) << i;
    }
    // First byte after the last written sector, 77779: it must still be 0.
    EXPECT_EQ(image.byteAt(77780ull * 256), 0);
    // The first 256 bytes are skipped because they hold sector 77776, which was not written.
    EXPECT_EQ(ram(0x70000 + 256, 768), ram(0x60000, 768));
    EXPECT_EQ(image.size, 40u << 20);
}

TEST_F(StorageMachineTest, AProgramReadsAndWritesScsiBlocksThroughTheSpc) {
    boot();
    ASSERT_EQ(machine.setScsiImage(2, kScsiImage), 0);
    ASSERT_EQ(machine.setScsiImage(4, kCdImage), 0);
    fillRam(0x60000, 2 * 512, 0x19);
    // Disk and CD jobs alternate on the same bus, so the block size must follow the job: block 3
    // of the CD lies at 3 * 2048 = 6144, whereas block 9000 of the disk lies at 9000 * 512.
    run({{JobKind::ScsiRead, 2, 9000, 2, 0x20000},
         {JobKind::ScsiWrite, 2, 150000, 2, 0x60000},
         {JobKind::ScsiRead, kCdBlockShift | 4, 3, 1, 0x30000},
         {JobKind::ScsiWrite, kCdBlockShift | 4, 3, 1, 0x60000}});
    EXPECT_EQ(test::jobResult(machine.bus(), 0), 0);
    EXPECT_EQ(test::jobResult(machine.bus(), 1), 0);
    EXPECT_EQ(test::jobResult(machine.bus(), 2), 0);
    EXPECT_EQ(test::jobResult(machine.bus(), 3), 2);  // a CD-ROM refuses writes
    const std::vector<uint8_t> blocks = ram(0x20000, 1024);
    for (uint32_t i = 0; i < 1024; ++i) ASSERT_EQ(blocks[i], static_cast<uint8_t>(i * 11 + 1)) << i;
    const test::SparseFile& image = host.sparseFiles[kScsiImage];
    for (uint32_t i = 0; i < 1024; ++i) {
        ASSERT_EQ(image.byteAt(150000ull * 512 + i), static_cast<uint8_t>(i * 7 + 0x19)) << i;
    }
    EXPECT_EQ(ram(0x30000, 2048), slice(host.files[kCdImage], 3 * 2048, 2048));
}

TEST_F(StorageMachineTest, TheConfigFileBringsTheMediaBackAtTheNextStart) {
    boot();
    ASSERT_EQ(machine.mediaManager().insertFloppy(1, kFloppy), 0);
    ASSERT_EQ(machine.mediaManager().setHardDisk(0, kSasiImage), 0);
    ASSERT_EQ(machine.setScsiImage(2, kScsiImage), 0);
    // The host object lives on across the restart, so what the shutdown saved is there for the
    // second boot to read.
    machine.shutdown();
    boot();
    EXPECT_EQ(machine.mediaManager().drivePath(1), kFloppy);
    EXPECT_TRUE(machine.fdc().hasMedia(1));
    EXPECT_EQ(machine.mediaManager().hardDiskPath(0), kSasiImage);
    EXPECT_TRUE(machine.scsiTarget(2).hasImage());
    run({{JobKind::ScsiRead, 2, 9000, 1, 0x20000}});
    EXPECT_EQ(test::jobResult(machine.bus(), 0), 0);
    // Byte 1 of the marked block is 1 * 11 + 1 = 12, so the restored target really serves this
    // image.
    EXPECT_EQ(machine.bus().read8(0x20001), 12);
}

}  // namespace
}  // namespace x68k
