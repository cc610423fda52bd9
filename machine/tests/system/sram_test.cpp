/*
 * Tests the battery-backed memory from loading to writing back, and the folder helper that carries
 * its file. CPU writes go through a write enable, while the byte calls bypass it. Changes reach
 * the host's file through writeBack, which is given the time by its caller and waits for a quiet
 * period unless the folder's force flag is set. The in-memory host counts write attempts and can
 * be told to fail them, which makes the retry rules visible. The DataFolder tests at the end cover
 * path lengths and whole-file reads and writes.
 */
#include "machine/system/sram.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/host_face/data_folder.hpp"
#include "machine/tests/kit/memory_host.hpp"

namespace x68k {
namespace {

using test::MemoryHost;

constexpr const char* kFolder = "/data";
// Must stay kFolder plus "/sram.dat", since the tests look up the host's file under this exact
// key.
const std::string kSramPath = "/data/sram.dat";

// A full-length file that load accepts as initialized: a running pattern with the eight signature
// bytes laid over its start. Tests of the pattern must look beyond byte 7.
std::vector<uint8_t> signedSramFile() {
    std::vector<uint8_t> file(Sram::kBytes);
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 7);
    const uint8_t signature[8] = {0x82, 0x77, 0x36, 0x38, 0x30, 0x30, 0x30, 0x57};
    std::copy(std::begin(signature), std::end(signature), file.begin());
    return file;
}

class SramTest : public ::testing::Test {
protected:
    void SetUp() override { folder.setup(host.callbacks(), kFolder); }

    // Mimics a 68000 byte write: the bus address is a word index, and an even byte travels on the
    // upper half of the data lines. Offset 0x11 becomes word 8 on the odd lane.
    void writeFromCpu(uint32_t offset, uint8_t value) {
        sram.write(offset / 2, (offset & 1) ? value : static_cast<uint16_t>(value << 8),
                   (offset & 1) ? kLaneOdd : kLaneEven);
    }

    MemoryHost host;
    Sram sram;
    DataFolder folder;
};

TEST_F(SramTest, LoadTakesTheFileInTheMachinesByteOrder) {
    host.files[kSramPath] = signedSramFile();
    sram.load(host.callbacks(), kFolder);
    EXPECT_TRUE(sram.isInitialized());
    // The file's first byte, 0x82, ends up in the high half of the word, as on the big-endian
    // 68000.
    EXPECT_EQ(sram.read(0, kLaneWord), 0x8277);
    // 100 * 7 = 700, which the cast wraps to 188.
    EXPECT_EQ(sram.readByte(100), static_cast<uint8_t>(700));
    EXPECT_EQ(host.openHandles(), 0);
}

TEST_F(SramTest, AFileOfAnyOtherLengthIsIgnored) {
    for (std::size_t length : {std::size_t{0}, std::size_t{16383}}) {
        SCOPED_TRACE(length);
        std::vector<uint8_t> file = signedSramFile();
        file.resize(length);
        host.files[kSramPath] = file;
        sram.load(host.callbacks(), kFolder);
        EXPECT_FALSE(sram.isInitialized());
        // A refused file leaves no trace: the memory reads as blank 0xFF, not as the part that was
        // there.
        EXPECT_EQ(sram.read(0, kLaneWord), 0xFFFF);
        EXPECT_EQ(sram.readByte(Sram::kBytes - 1), 0xFF);
    }
}

TEST_F(SramTest, MissingFileLeavesBlankSram) {
    sram.load(host.callbacks(), kFolder);
    EXPECT_FALSE(sram.isInitialized());
    EXPECT_EQ(sram.read(42, kLaneWord), 0xFFFF);
}

TEST_F(SramTest, CpuWritesNeedTheWriteEnable) {
    writeFromCpu(0x10, 0x12);
    EXPECT_EQ(sram.readByte(0x10), 0xFF);
    sram.setWriteEnable(true);
    writeFromCpu(0x10, 0x12);
    writeFromCpu(0x11, 0x34);
    EXPECT_EQ(sram.read(8, kLaneWord), 0x1234);
    sram.write(Sram::kWords, 0, kLaneWord);  // past the end: lost
    EXPECT_EQ(sram.read(Sram::kWords, kLaneWord), 0xFFFF);
    sram.setWriteEnable(false);
    writeFromCpu(0x10, 0x00);
    EXPECT_EQ(sram.readByte(0x10), 0x12);
}

TEST_F(SramTest, ByteAccessIgnoresTheWriteEnable) {
    sram.writeByte(0x19, 0xA0);
    EXPECT_EQ(sram.readByte(0x19), 0xA0);
    // Byte 0x19 is the low half of word 0x0C; its neighbour keeps the blank 0xFF. The write enable
    // was not set in this test.
    EXPECT_EQ(sram.read(0x0C, kLaneWord), 0xFFA0);
    sram.writeByte(Sram::kBytes, 0);
    EXPECT_EQ(sram.readByte(Sram::kBytes), 0xFF);
}

TEST_F(SramTest, WrittenBackOnlyAfterTwoSecondsWithoutChanges) {
    sram.load(host.callbacks(), kFolder);
    sram.setWriteEnable(true);
    // A program that changes SRAM every frame for a second keeps the file from being written.
    for (uint64_t t = 0; t <= 1'000'000; t += 16'667) {
        host.clockUs = t;
        // The value must differ from the previous frame's to count as a change; the step of 16,667
        // adds 27 modulo 256, so it does.
        writeFromCpu(0x100, static_cast<uint8_t>(t));
        sram.writeBack(folder, host.clockUs);
    }
    const uint64_t lastChange = host.clockUs;
    EXPECT_EQ(host.writeCount(kSramPath), 0);
    // The last change was at 59 * 16,667 = 983,353 us, and the wait runs from there, not from the
    // first change. One microsecond short of two seconds must still write nothing.
    host.clockUs = lastChange + 1'999'999;
    sram.writeBack(folder, host.clockUs);
    EXPECT_EQ(host.writeCount(kSramPath), 0);
    host.clockUs = lastChange + 2'000'000;
    sram.writeBack(folder, host.clockUs);
    ASSERT_EQ(host.writeCount(kSramPath), 1);
    ASSERT_EQ(host.files[kSramPath].size(), Sram::kBytes);
    EXPECT_EQ(host.files[kSramPath][0x100], sram.readByte(0x100));
    EXPECT_FALSE(folder.sramDirty);
    // Without a new change the file is clean, so even a long wait causes no second write.
    host.clockUs += 10'000'000;
    sram.writeBack(folder, host.clockUs);
    EXPECT_EQ(host.writeCount(kSramPath), 1);
}

TEST_F(SramTest, ForceWritesAtOnce) {
    sram.writeByte(0, 0x82);
    host.clockUs = 5;
    // Force skips the idle period, so the write happens a mere 5 us into the run.
    folder.force = true;
    sram.writeBack(folder, host.clockUs);
    ASSERT_EQ(host.writeCount(kSramPath), 1);
    EXPECT_EQ(host.files[kSramPath][0], 0x82);
    EXPECT_EQ(host.files[kSramPath][1], 0xFF);
}

TEST_F(SramTest, AFailedWriteStaysDirtyLogsOnceAndIsRetriedAfterTheNextIdlePeriod) {
    host.failingWrites.insert(kSramPath);
    sram.writeByte(0x20, 0x55);
    host.clockUs = 1'000;
    // The first call after a change just starts the idle period, at 1,000 us; the attempt comes at
    // 2,001,000. The write count includes attempts that fail.
    sram.writeBack(folder, host.clockUs);
    host.clockUs = 2'001'000;
    sram.writeBack(folder, host.clockUs);
    EXPECT_EQ(host.writeCount(kSramPath), 1);
    EXPECT_TRUE(folder.sramDirty);
    EXPECT_EQ(host.log.size(), 1u);

    // Not every frame: the next try waits for another idle period.
    host.clockUs += 16'667;
    sram.writeBack(folder, host.clockUs);
    EXPECT_EQ(host.writeCount(kSramPath), 1);
    EXPECT_EQ(host.log.size(), 1u);

    // Exactly two seconds after the failed attempt, so a failure restarts the wait. Another
    // failure adds one log entry, not one a frame.
    host.clockUs = 4'001'000;
    sram.writeBack(folder, host.clockUs);
    EXPECT_EQ(host.writeCount(kSramPath), 2);
    EXPECT_EQ(host.log.size(), 2u);

    host.failingWrites.clear();
    host.clockUs = 6'001'000;
    sram.writeBack(folder, host.clockUs);
    EXPECT_EQ(host.writeCount(kSramPath), 3);
    EXPECT_FALSE(folder.sramDirty);
    EXPECT_EQ(host.files[kSramPath][0x20], 0x55);
    EXPECT_EQ(host.log.size(), 2u);
}

TEST_F(SramTest, AFailedWriteIsRetriedAtShutdown) {
    host.failingWrites.insert(kSramPath);
    sram.writeByte(0x30, 0x66);
    sram.writeBack(folder, 0);
    sram.writeBack(folder, 2'000'000);
    ASSERT_TRUE(folder.sramDirty);
    host.failingWrites.clear();
    // One microsecond after the failure the idle wait would still hold the retry back; force
    // overrides it.
    folder.force = true;
    sram.writeBack(folder, 2'000'001);
    EXPECT_FALSE(folder.sramDirty);
    EXPECT_EQ(host.files[kSramPath][0x30], 0x66);
}

TEST(DataFolder, JoinsNamesAndRefusesPathsThatDoNotFit) {
    MemoryHost host;
    DataFolder folder;
    folder.setup(host.callbacks(), "/home/user/tavro");
    char buffer[32];
    EXPECT_TRUE(folder.join("config", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "/home/user/tavro/config");
    // 16 characters of folder, a slash, 23 of name and the terminator make 41, too many for the
    // 32-byte buffer.
    EXPECT_FALSE(folder.join("a-name-that-is-too-long", buffer, sizeof buffer));

    // The longest folder that is accepted. A short name such as sram.dat still fits behind it, but
    // 100 characters more do not, and both reading and writing must then refuse.
    const std::string fullFolder(DataFolder::kMaxPath, 'x');
    folder.setup(host.callbacks(), fullFolder.c_str());
    const std::string longName(100, 'n');
    EXPECT_FALSE(folder.writeFile(longName.c_str(), "x", 1));
    EXPECT_EQ(folder.readFile(longName.c_str(), buffer, 1), -1);
    EXPECT_TRUE(folder.writeFile("sram.dat", "x", 1));
    EXPECT_EQ(host.files.count(fullFolder + "/sram.dat"), 1u);
}

TEST(DataFolder, AFolderTooLongToKeepIsNotCutToAnotherFolder) {
    MemoryHost host;
    DataFolder folder;
    // One character over the limit. Cutting it would silently name a different folder, so reads
    // and writes fail and the host's file list stays empty.
    const std::string longFolder(DataFolder::kMaxPath + 1, 'x');
    folder.setup(host.callbacks(), longFolder.c_str());
    char buffer[16];
    EXPECT_FALSE(folder.writeFile("sram.dat", "x", 1));
    EXPECT_EQ(folder.readFile("sram.dat", buffer, 1), -1);
    EXPECT_TRUE(host.files.empty());
}

TEST(DataFolder, WritesAndReadsWholeFiles) {
    MemoryHost host;
    DataFolder folder;
    folder.setup(host.callbacks(), "/d");
    // The old file is longer than the new text, so any leftover tail would show: afterwards the
    // file must hold exactly 10 bytes.
    host.files["/d/config"] = std::vector<uint8_t>(100, 'z');
    EXPECT_TRUE(folder.writeFile("config", "[Korvane]\n", 10));
    EXPECT_EQ(host.files["/d/config"], std::vector<uint8_t>({'[', 'K', 'o', 'r', 'v', 'a', 'n', 'e', ']', '\n'}));
    char buffer[64] = {};
    EXPECT_EQ(folder.readFile("config", buffer, sizeof buffer), 10);
    EXPECT_EQ(folder.readFile("missing", buffer, sizeof buffer), -1);
    host.failingWrites.insert("/d/config");
    EXPECT_FALSE(folder.writeFile("config", "x", 1));
    // Holds after the failed write too: the handle is closed on that path as well.
    EXPECT_EQ(host.openHandles(), 0);
}

}  // namespace
}  // namespace x68k
