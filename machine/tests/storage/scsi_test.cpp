/*
 * Drives the SCSI protocol controller through the board's register window, against disk and CD-ROM
 * targets whose images live in an in-memory host. The helpers build on each other: select()
 * connects, transferOut() and transferIn() each move one phase, and run() chains them into a whole
 * command and checks that the bus is free afterwards. Failures show up as status 2, and sense()
 * then fetches the reason with a second command. Tests of phase errors, timeouts and waiting
 * targets use the smaller helpers, because run() expects a complete exchange.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "machine/bus.hpp"
#include "machine/scheduler.hpp"
#include "machine/storage/scsi_board.hpp"
#include "machine/storage/spc.hpp"
#include "machine/system/dmac.hpp"
#include "machine/tests/kit/memory_host.hpp"

namespace x68k {
namespace {

using test::MemoryHost;

constexpr uint32_t kBoard = 0xEA0000;
constexpr const char* kDisk = "/scsi/disk.hds";
constexpr const char* kCd = "/scsi/game.ISO";
constexpr const char* kHuge = "/scsi/huge.hds";
constexpr uint64_t kHugeBytes = 3ull << 30;  // 3 GiB
// 0x500000 * 512 is 0xA0000000, beyond a signed 32-bit offset but inside the 3 GiB image.
constexpr uint32_t kFarBlock = 0x500000;     // byte 2.5 GiB

// Register numbers, not addresses: read() and write() place register n at the odd byte 2n + 1 of
// the window.
enum Register : uint32_t {
    kBdid = 0,
    kSctl = 1,
    kScmd = 2,
    kInts = 4,
    kPsns = 5,
    kSsts = 6,
    kPctl = 8,
    kDreg = 10,
    kTemp = 11,
    kTch = 12,
    kTcm = 13,
    kTcl = 14
};
// The message, command and input lines as a three-bit number, in the form used by both PCTL and
// the low bits of PSNS.
enum BusPhase : uint8_t { kDataOut = 0, kDataIn = 1, kCommandPhase = 2, kStatusPhase = 3, kMessageIn = 7 };

// The low byte of the offset repeats every 256 bytes, so the block number is mixed in to tell
// neighbouring blocks apart.
uint8_t blockByte(uint64_t offset) {
    return static_cast<uint8_t>(offset ^ (offset >> 9) ^ (offset >> 20));
}

struct Reply {
    std::vector<uint8_t> data;
    // Stays -1 when selection fails or no status byte arrives, so it cannot be taken for a
    // target's answer.
    int status = -1;
};

class ScsiTest : public ::testing::Test {
protected:
    void SetUp() override {
        host.files[kDisk] = std::vector<uint8_t>(1'048'576, 0);
        for (std::size_t i = 0; i < host.files[kDisk].size(); ++i) host.files[kDisk][i] = blockByte(i);
        host.files[kCd] = std::vector<uint8_t>(10 * 2048, 0xCD);
        test::SparseFile& huge = host.sparseFiles[kHuge];
        huge.size = kHugeBytes;
        // Only the two blocks at kFarBlock hold data. The pattern is shifted by 7 to differ from
        // the one on the small disk.
        for (uint64_t i = 0; i < 1024; ++i) huge.setByte(uint64_t{kFarBlock} * 512 + i, blockByte(i + 7));
        // The host goes in before open(), which needs it to reach the image.
        for (ScsiTarget& t : targets) t.setHost(host.callbacks());
        targets[0].open(kDisk);
        targets[3].open(kCd);
        targets[5].open(kHuge);
        spc.setup(&targets, &ScsiTest::line, this);
        spc.reset();
        board.setup(&spc);
        // A ROM byte shows its own offset divided by 8, which lets the window test tell where a
        // read landed.
        for (uint32_t i = 0; i < ScsiBoard::kRomBytes; ++i) board.rom()[i] = static_cast<uint8_t>(i >> 3);
        bus.map(kBoard, kBoard + 0x1FFF, &board);
        // Without this bit the controller would not raise its line, and interruptOn would stay
        // false.
        write(kSctl, 0x01);  // interrupts enabled
    }
    static void line(void* context, bool on) { static_cast<ScsiTest*>(context)->interruptOn = on; }

    void write(uint32_t a, uint8_t value) { bus.write8(kBoard + 2 * a + 1, value); }
    uint8_t read(uint32_t a) { return bus.read8(kBoard + 2 * a + 1); }
    // The transfer counter is 24 bits wide, spread over three registers from high to low.
    void setCounter(uint32_t n) {
        write(kTch, static_cast<uint8_t>(n >> 16));
        write(kTcm, static_cast<uint8_t>(n >> 8));
        write(kTcl, static_cast<uint8_t>(n));
    }
    // Writing the bits back clears exactly those that were read. Doing this after each phase keeps
    // an old interrupt from mixing with the next result.
    uint8_t takeInts() {
        const uint8_t ints = read(kInts);
        write(kInts, ints);
        return ints;
    }
    bool select(int id) {
        // Both parties are named: bit 7 for the controller's own ID and the target's bit, so ID 3
        // gives 0x88.
        write(kTemp, static_cast<uint8_t>(0x80 | 1 << id));
        write(kScmd, 0x20);
        return takeInts() == Spc::kIntCommandComplete;
    }
    // Phase and count must be set before 0x80 starts the transfer. The bytes then go through the
    // data register one by one.
    void transferOut(uint8_t phase, const std::vector<uint8_t>& bytes) {
        write(kPctl, phase);
        setCounter(static_cast<uint32_t>(bytes.size()));
        write(kScmd, 0x80);
        for (uint8_t b : bytes) write(kDreg, b);
    }
    // Stops at n bytes or when the data register is empty, so a target that sends less gives a
    // shorter vector instead of padding.
    std::vector<uint8_t> transferIn(uint8_t phase, uint32_t n) {
        write(kPctl, phase);
        setCounter(n);
        write(kScmd, 0x80);
        std::vector<uint8_t> bytes;
        while (bytes.size() < n && !(read(kSsts) & 0x01)) bytes.push_back(read(kDreg));
        return bytes;
    }
    // One whole command: selection, command, data, status and message, then the bus is free again.
    Reply run(int id, const std::vector<uint8_t>& cdb, uint32_t in = 0, const std::vector<uint8_t>& out = {}) {
        Reply reply;
        if (!select(id)) return reply;
        transferOut(kCommandPhase, cdb);
        takeInts();
        // Sent without looking at the phase, so callers pass data only for commands that get as
        // far as taking it.
        if (!out.empty()) {
            transferOut(kDataOut, out);
            takeInts();
        }
        // A refused command goes straight to status. Checking the phase first keeps its status
        // byte from being read as data.
        if (in > 0 && (read(kPsns) & 7) == kDataIn) {
            reply.data = transferIn(kDataIn, in);
            takeInts();
        }
        const std::vector<uint8_t> status = transferIn(kStatusPhase, 1);
        takeInts();
        if (status.size() == 1) reply.status = status[0];
        EXPECT_EQ(transferIn(kMessageIn, 1), std::vector<uint8_t>{0});
        write(kScmd, 0xC0);  // end of the manual handshake frees the bus
        EXPECT_EQ(takeInts(), Spc::kIntDisconnected);
        EXPECT_EQ(spc.connected(), -1);
        return reply;
    }
    std::pair<uint8_t, uint8_t> sense(int id) {
        // Byte 2 of the sense data is the key and byte 12 the additional code. A short reply
        // becomes FF/FF, which matches none of the expected pairs.
        const Reply r = run(id, {0x03, 0, 0, 0, 18, 0}, 18);
        return r.data.size() == 18 ? std::pair{r.data[2], r.data[12]} : std::pair<uint8_t, uint8_t>{0xFF, 0xFF};
    }

    MemoryHost host;
    static inline Bus bus;
    std::array<ScsiTarget, Spc::kTargets> targets{};
    Spc spc;
    ScsiBoard board;
    bool interruptOn = false;
};

TEST_F(ScsiTest, InquiryIdentifiesDisksAndCdRoms) {
    // 56 bytes are asked of the controller but the command allows 36, so the size shows that the
    // target obeys the command's limit.
    const Reply cd = run(3, {0x12, 0, 0, 0, 36, 0}, 56);
    ASSERT_EQ(cd.data.size(), 36u);
    EXPECT_EQ(cd.status, 0);
    EXPECT_EQ(std::vector<uint8_t>(cd.data.begin(), cd.data.begin() + 5), (std::vector<uint8_t>{5, 0x80, 5, 2, 0x20}));
    EXPECT_EQ(std::string(cd.data.begin() + 8, cd.data.begin() + 36), "Sony    CDU-76S         1.0 ");
    const Reply disk = run(0, {0x12, 0, 0, 0, 255, 0}, 255);
    ASSERT_EQ(disk.data.size(), 56u);
    EXPECT_EQ(disk.data[4], 0x34);
    EXPECT_EQ(std::string(disk.data.begin() + 8, disk.data.begin() + 36), " SEAGATE          ST225N1.00");
    EXPECT_EQ(disk.data[55], 0);
    // Logical unit 1 does not exist. INQUIRY still answers, with 0x7F in the first byte to say so.
    const Reply lun = run(0, {0x12, 0x20, 0, 0, 36, 0}, 36);
    ASSERT_EQ(lun.data.size(), 36u);
    EXPECT_EQ(lun.data[0], 0x7F);
}

TEST_F(ScsiTest, ReadCapacityAndModeSenseReportBlocksAndSize) {
    const Reply cap = run(0, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
    EXPECT_EQ(cap.data, (std::vector<uint8_t>{0, 0, 0x07, 0xFF, 0, 0, 0x02, 0x00}));  // 2047, 512
    // 3 GiB is 0x600000 blocks and the reply carries the last address, 0x5FFFFF.
    const Reply huge = run(5, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
    EXPECT_EQ(huge.data, (std::vector<uint8_t>{0x00, 0x5F, 0xFF, 0xFF, 0, 0, 0x02, 0x00}));
    const Reply mode = run(3, {0x1A, 0, 0, 0, 12, 0}, 12);
    // The CD-ROM has 10 blocks of 2048 and the descriptor carries 9, the last address as in READ
    // CAPACITY. 0x80 in the third byte marks it write-protected.
    EXPECT_EQ(mode.data, (std::vector<uint8_t>{11, 0, 0x80, 8, 0, 0, 0, 9, 0, 0, 0x08, 0x00}));
}

TEST_F(ScsiTest, ModeSelectChangesTheBlockSizeOfACdRomOnly) {
    // A 4-byte header and one 8-byte descriptor, whose last three bytes are the block length;
    // index 10 is the middle one, so 0x08 there means 0x0800.
    std::vector<uint8_t> parameters(12, 0);
    parameters[3] = 8;
    parameters[10] = 0x08;  // 2048
    // The disk accepts the command with good status and yet keeps its 512-byte blocks.
    EXPECT_EQ(run(0, {0x15, 0, 0, 0, 12, 0}, 0, parameters).status, 0);
    EXPECT_EQ(targets[0].blockSize(), 512u);
    parameters[10] = 0x02;  // 512
    EXPECT_EQ(run(3, {0x15, 0, 0, 0, 12, 0}, 0, parameters).status, 0);
    EXPECT_EQ(targets[3].blockSize(), 512u);
    const Reply cap = run(3, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
    EXPECT_EQ(cap.data[3], 39);  // 40 blocks of 512
}

TEST_F(ScsiTest, ChecksCarryTheirSense) {
    struct Case {
        int id;
        std::vector<uint8_t> cdb;
        uint8_t key, asc;
    };
    // The disk has 2048 blocks, so a read of two from 0x7FF goes one too far. Opcode 0x43 is known
    // to the CD-ROM, which objects to the track number (0x24), while the disk rejects the opcode
    // itself (0x20).
    const Case cases[] = {
        {3, {0x0A, 0, 0, 0, 1, 0}, 7, 0x27},                    // WRITE(6) to a CD-ROM
        {0, {0x08, 0, 0x07, 0xFF, 2, 0}, 5, 0x21},              // past the end
        {0, {0x28, 0, 0, 0, 0x08, 0x00, 0, 0, 1, 0}, 5, 0x21},  // block 2048 of 2048
        {0, {0xC7, 0, 0, 0, 0, 0}, 5, 0x20},                    // unknown opcode
        {0, {0x00, 0x40, 0, 0, 0, 0}, 5, 0x25},                 // LUN 2
        {3, {0x43, 0, 0, 0, 0, 0, 5, 0, 12, 0}, 5, 0x24},       // READ TOC from track 5
        {0, {0x43, 0, 0, 0, 0, 0, 0, 0, 12, 0}, 5, 0x20},       // READ TOC of a disk
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cdb[0]);
        EXPECT_EQ(run(c.id, c.cdb).status, 2);
        EXPECT_EQ(sense(c.id), (std::pair{c.key, c.asc}));
        EXPECT_EQ(sense(c.id), (std::pair<uint8_t, uint8_t>{0, 0}));  // read once, then cleared
    }
    EXPECT_EQ(run(0, {0x00, 0, 0, 0, 0, 0}).status, 0);
    EXPECT_EQ(run(0, {0x28, 0, 0, 0, 0, 0, 0, 0, 0, 0}).status, 0);  // READ(10) of no blocks
}

TEST_F(ScsiTest, SelectingAnEmptyIdTimesOut) {
    write(kTemp, 0x80 | 0x04);
    write(kScmd, 0x20);
    EXPECT_EQ(read(kInts), Spc::kIntSelectionTimeout);
    EXPECT_TRUE(interruptOn);
    // Looked at while the timeout is still pending; the write of 0xFF then clears all interrupt
    // bits and releases the line.
    EXPECT_EQ(read(kSsts) & 0xE0, 0xA0);
    write(kInts, 0xFF);
    EXPECT_FALSE(interruptOn);
    EXPECT_EQ(read(kPsns), 0);
}

TEST_F(ScsiTest, BlocksBeyondTwoGibibytesAreReadAndWrittenInPlace) {
    const Reply r = run(5, {0x28, 0, 0x00, 0x50, 0x00, 0x00, 0, 0, 2, 0}, 1024);
    ASSERT_EQ(r.data.size(), 1024u);
    for (uint32_t i = 0; i < 1024; ++i) ASSERT_EQ(r.data[i], blockByte(i + 7)) << i;
    EXPECT_EQ(r.status, 0);

    std::vector<uint8_t> block(512);
    for (uint32_t i = 0; i < 512; ++i) block[i] = static_cast<uint8_t>(0xFF - i);
    const int opens = host.openCount(kHuge);
    // Writes the second of the two filled blocks, so a slip in the address would damage the first
    // one, checked below.
    EXPECT_EQ(run(5, {0x2A, 0, 0x00, 0x50, 0x00, 0x01, 0, 0, 1, 0}, 0, block).status, 0);
    EXPECT_EQ(host.openCount(kHuge) - opens, 2);  // the capacity check and the block
    const test::SparseFile& huge = host.sparseFiles[kHuge];
    EXPECT_EQ(huge.size, kHugeBytes);
    for (uint32_t i = 0; i < 512; ++i) ASSERT_EQ(huge.byteAt(uint64_t{kFarBlock + 1} * 512 + i), block[i]) << i;
    EXPECT_EQ(huge.byteAt(uint64_t{kFarBlock} * 512), blockByte(7));
    EXPECT_EQ(host.openHandles(), 0);
}

TEST_F(ScsiTest, ABlockThatCannotBeWrittenIsAMediumError) {
    const std::vector<uint8_t> block(512, 0x42);
    // The write itself succeeds and only closing the file fails, which must still reach the guest
    // as write error 3/0C.
    host.failingCloses.insert(kDisk);
    EXPECT_EQ(run(0, {0x0A, 0, 0, 3, 1, 0}, 0, block).status, 2);
    EXPECT_EQ(sense(0), (std::pair<uint8_t, uint8_t>{3, 0x0C}));
    host.failingCloses.clear();
    host.failingWrites.insert(kDisk);
    EXPECT_EQ(run(0, {0x0A, 0, 0, 3, 1, 0}, 0, block).status, 2);
    host.failingWrites.clear();
    // The sense of the failed write was never fetched, and the next write still has to end with
    // good status.
    EXPECT_EQ(run(0, {0x0A, 0, 0, 3, 1, 0}, 0, block).status, 0);
    EXPECT_EQ(host.files[kDisk][3 * 512], 0x42);
}

TEST_F(ScsiTest, ReadTocListsTrackOneAndTheLeadOut) {
    // The length 18 counts the bytes after itself: two track numbers and two 8-byte entries. The
    // lead-out 0xAA stands at block 10, right after the last one.
    const Reply lba = run(3, {0x43, 0, 0, 0, 0, 0, 0, 0, 20, 0}, 20);
    EXPECT_EQ(lba.data, (std::vector<uint8_t>{0, 18, 1, 1, 0, 0x14, 1, 0, 0, 0, 0, 0, 0, 0x14, 0xAA, 0, 0, 0, 0, 10}));
    // Starting at 0xAA leaves only the lead-out entry. Minute, second and frame include the
    // 150-frame offset: 10 + 150 = 160 frames, or 2 seconds and 10 frames at 75 per second.
    const Reply msf = run(3, {0x43, 0x02, 0, 0, 0, 0, 0xAA, 0, 20, 0}, 20);
    EXPECT_EQ(msf.data, (std::vector<uint8_t>{0, 10, 1, 1, 0, 0x14, 0xAA, 0, 0, 0, 2, 10}));  // 160 frames
}

TEST_F(ScsiTest, ImagesPastThirtyTwoBitsOfBlocksReportTheLargestAddress) {
    constexpr const char* kVast = "/scsi/vast.hds";
    // The last address is 2^32, one more than READ CAPACITY can express, so it is held at
    // 0xFFFFFFFF. MODE SENSE has only 24 bits and stops at 0xFFFFFF.
    constexpr uint64_t kVastBlocks = (uint64_t{1} << 32) + 1;
    host.sparseFiles[kVast].size = kVastBlocks * 512;
    targets[1].open(kVast);
    const Reply cap = run(1, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
    EXPECT_EQ(cap.data, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x02, 0x00}));
    const Reply mode = run(1, {0x1A, 0, 0, 0, 12, 0}, 12);
    EXPECT_EQ(mode.data, (std::vector<uint8_t>{11, 0, 0, 8, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0x02, 0x00}));

    // The last block a READ(10) can name is read; a transfer running past it would wrap to block 0.
    const Reply last = run(1, {0x28, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 1, 0}, 512);
    EXPECT_EQ(last.status, 0);
    EXPECT_EQ(last.data, std::vector<uint8_t>(512, 0));
    // 0xFFFFFFFF + 2 equals this image's block count, so a check against the end alone would
    // accept it. The refusal has to come from the 32-bit address limit.
    EXPECT_EQ(run(1, {0x28, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 2, 0}, 1024).status, 2);
    EXPECT_EQ(sense(1), (std::pair<uint8_t, uint8_t>{5, 0x21}));
}

TEST_F(ScsiTest, TheLeadOutOfAVastCdRomIsClampedToTheLargestAddress) {
    struct Case {
        uint64_t bytes;
        std::vector<uint8_t> lba, msf;  // the lead-out entry's address bytes
    };
    // The largest MSF, 255:59:74, is 15359 * 75 + 74 = 1151999 frames, and less the 150-frame
    // offset that is block 1151849. The last three rows sit past, on and just below that limit;
    // the first two do the same for 32-bit block addresses.
    const Case cases[] = {
        {(uint64_t{1} << 43) - 2048, {0xFF, 0xFF, 0xFF, 0xFF}, {0, 255, 59, 74}},  // 2^32 - 1 blocks
        {uint64_t{1} << 43, {0xFF, 0xFF, 0xFF, 0xFF}, {0, 255, 59, 74}},           // 8 TiB
        {uint64_t{4'000'000} * 2048, {0x00, 0x3D, 0x09, 0x00}, {0, 255, 59, 74}},   // past 255:59:74 in frames
        {uint64_t{1'151'849} * 2048, {0x00, 0x11, 0x93, 0x69}, {0, 255, 59, 74}},   // exactly the largest MSF
        {uint64_t{1'151'848} * 2048, {0x00, 0x11, 0x93, 0x68}, {0, 255, 59, 73}},
    };
    constexpr const char* kVastCd = "/scsi/vast.iso";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        host.sparseFiles[kVastCd].size = c.bytes;
        // Opened again in each round, after the image behind the path has taken its new size.
        targets[2].open(kVastCd);
        const Reply lba = run(2, {0x43, 0, 0, 0, 0, 0, 0xAA, 0, 12, 0}, 12);
        ASSERT_EQ(lba.data.size(), 12u);
        EXPECT_EQ(std::vector<uint8_t>(lba.data.begin() + 8, lba.data.end()), c.lba);
        const Reply msf = run(2, {0x43, 0x02, 0, 0, 0, 0, 0xAA, 0, 12, 0}, 12);
        ASSERT_EQ(msf.data.size(), 12u);
        EXPECT_EQ(std::vector<uint8_t>(msf.data.begin() + 8, msf.data.end()), c.msf);
    }
}

TEST_F(ScsiTest, AnImageThatCannotBeOpenedIsAMediumError) {
    // The targets were opened in SetUp, so these failures hit the later opens made by the
    // commands.
    host.failingOpens.insert(kDisk);
    host.failingOpens.insert(kCd);
    struct Case {
        int id;
        std::vector<uint8_t> cdb;
        std::vector<uint8_t> out;
        uint8_t asc;
    };
    const Case cases[] = {
        {0, {0x08, 0, 0, 0, 1, 0}, {}, 0x11},                          // READ(6)
        {0, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, {}, 0x11},              // READ(10)
        {0, {0x0A, 0, 0, 0, 1, 0}, {}, 0x0C},                          // WRITE(6), refused before its data
        {0, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}, 0x11},              // READ CAPACITY
        {0, {0x1A, 0, 0, 0, 12, 0}, {}, 0x11},                         // MODE SENSE
        {3, {0x43, 0, 0, 0, 0, 0, 0, 0, 20, 0}, {}, 0x11},             // READ TOC
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cdb[0]);
        // 512 bytes are offered for input, but the failed commands skip the data phase and run()
        // goes on to status.
        EXPECT_EQ(run(c.id, c.cdb, 512, c.out).status, 2);
        EXPECT_EQ(sense(c.id), (std::pair<uint8_t, uint8_t>{3, c.asc}));
    }
}

TEST_F(ScsiTest, AWrongExpectedPhaseStopsTheTransferForService) {
    ASSERT_TRUE(select(0));
    transferOut(kCommandPhase, {0x08, 0, 0, 0, 1, 0});
    takeInts();
    write(kPctl, kStatusPhase);  // the target is in data in
    setCounter(1);
    write(kScmd, 0x80);
    // Masked because only this bit matters here. PSNS 0x89 then shows the target still requesting
    // in the data-in phase, untouched by the mismatch.
    EXPECT_EQ(read(kInts) & Spc::kIntServiceRequired, Spc::kIntServiceRequired);
    EXPECT_EQ(read(kPsns), 0x88 | kDataIn);
    write(kScmd, 0x10);  // bus reset
    EXPECT_EQ(spc.connected(), -1);
}

TEST_F(ScsiTest, TheBoardWindowShowsRegistersThenTheRom) {
    // Registers answer on odd bytes and the even byte reads 0xFF. 0x80 is bit 7, the ID given as a
    // bit.
    EXPECT_EQ(bus.read16(kBoard + 0), 0xFF80);  // BDID: own ID 7
    // ROM offsets equal window offsets, so the first 0x20 bytes of the ROM lie hidden behind the
    // registers.
    EXPECT_EQ(bus.read16(kBoard + 0x20), (0x20 >> 3) << 8 | (0x21 >> 3));
    EXPECT_EQ(bus.read8(kBoard + 0x1FF1), (0x1FF1 >> 3) & 0xFF);
    bus.write8(kBoard + 0x20, 0x55);  // ROM: ignored
    EXPECT_EQ(bus.read8(kBoard + 0x20), 0x20 >> 3);
}

TEST_F(ScsiTest, AWaitingTargetIsRetriedWhenTheControllerLooks) {
    static int answer = 0;
    answer = 0;
    host.setImageReady([](const char*, uint64_t, int32_t) { return answer; });
    ASSERT_TRUE(select(0));
    transferOut(kCommandPhase, {0x08, 0, 0, 1, 1, 0});
    // No timer runs here: reading PSNS is what makes the target ask again. The phase stays at
    // command until the block is ready.
    EXPECT_EQ(read(kPsns), 0x08 | kCommandPhase);  // waiting: busy without request
    answer = 1;
    EXPECT_EQ(read(kPsns), 0x88 | kDataIn);
    const std::vector<uint8_t> data = transferIn(kDataIn, 512);
    ASSERT_EQ(data.size(), 512u);
    // Block 1 starts with 1, because 512 has a zero low byte and block number 1; block 0 would
    // start with 0.
    EXPECT_EQ(data[0], blockByte(512));
}

}  // namespace
}  // namespace x68k
