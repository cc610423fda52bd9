/*
 * Checks the Bus from the outside: which page type each address has, how bytes, words and longs
 * are split and ordered, what devices receive, and how writes to video memory are tracked. The
 * fixture gives each test a new Bus, so RAM starts at 2 MB and no device is mapped. Tests of dirty
 * blocks first drain the initial full report, because otherwise it would hide the single blocks
 * they look for.
 */
#include "machine/bus.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "machine/tests/kit/recording_device.hpp"

namespace x68k {
namespace {

using test::RecordingDevice;

class BusTest : public ::testing::Test {
protected:
    std::unique_ptr<Bus> bus = std::make_unique<Bus>();
};

TEST_F(BusTest, ConstructionLeavesTheStoresAndDeviceSpaceAsTheAddressMapSays) {
    struct Case {
        uint32_t address;
        PageType type;
    };
    // The pairs sit on both sides of the region borders, so a range that is one page too long or
    // too short fails here.
    const Case cases[] = {
        {0x000000, PageType::Ram},          {0x1FFFFF, PageType::Ram},
        {0x200000, PageType::Unmapped},     {0xBFFFFF, PageType::Unmapped},
        {0xC00000, PageType::Unmapped},     {0xE80000, PageType::Unmapped},
        {0xEAFFFF, PageType::Unmapped},     {0xEB0000, PageType::Sprite},
        {0xEB7FFF, PageType::Sprite},       {0xEB8000, PageType::Pcg},
        {0xEBFFFF, PageType::Pcg},          {0xEC0000, PageType::Unmapped},
        {0xF00000, PageType::CharacterRom}, {0xFBFFFF, PageType::CharacterRom},
        {0xFC0000, PageType::Unmapped},     {0xFE0000, PageType::IplRom},
        {0xFFFFFF, PageType::IplRom},       {0x1000000, PageType::Ram},  // addresses wrap at 24 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(bus->pageType(c.address), c.type);
    }
}

TEST_F(BusTest, UnmappedSpaceReadsAllOnesAndDropsWrites) {
    bus->write16(0x200000, 0x1234);
    EXPECT_EQ(bus->read8(0x200000), 0xFF);
    EXPECT_EQ(bus->read8(0x200001), 0xFF);
    EXPECT_EQ(bus->read16(0x200000), 0xFFFF);
    EXPECT_EQ(bus->read32(0x200000), 0xFFFFFFFFu);
    EXPECT_EQ(bus->read16(0xE80000), 0xFFFF);
}

TEST_F(BusTest, RamSizeDecidesWhereRamEnds) {
    // This write goes to unmapped space and must leave nothing behind; the same write is repeated
    // after RAM has grown over the address.
    bus->write16(0x200000, 0x1234);
    EXPECT_EQ(bus->read16(0x200000), 0xFFFF);
    // The size is given in megabytes: 4 becomes 4 << 20 = 0x400000, which is also the first
    // address past RAM.
    bus->setRamSize(4);
    EXPECT_EQ(bus->ramSize(), 4u << 20);
    bus->write16(0x200000, 0x1234);
    EXPECT_EQ(bus->read16(0x200000), 0x1234);
    EXPECT_EQ(bus->read16(0x400000), 0xFFFF);
    bus->setRamSize(12);
    EXPECT_EQ(bus->pageType(0xBFFFFF), PageType::Ram);
    EXPECT_EQ(bus->pageType(0xC00000), PageType::Unmapped);
    // Shrinking has to unmap pages that were RAM before, not just stop adding new ones.
    bus->setRamSize(1);
    EXPECT_EQ(bus->pageType(0x0FFFFF), PageType::Ram);
    EXPECT_EQ(bus->pageType(0x100000), PageType::Unmapped);
}

TEST_F(BusTest, RamSizeLeavesDevicesMappedBelowTheRamWindowAlone) {
    RecordingDevice device;
    bus->map(0x800000, 0x801FFF, &device);
    // 12 MB reaches up to 0xBFFFFF and so spans the device. Its single 8 KB page must survive,
    // while the next page, at 0x802000, turns into RAM.
    bus->setRamSize(12);
    EXPECT_EQ(bus->pageType(0x800000), PageType::Device);
    EXPECT_EQ(bus->pageType(0x802000), PageType::Ram);
}

TEST_F(BusTest, BytesAndWordsFollowTheProcessorsByteOrder) {
    bus->write16(0x001000, 0x1234);
    EXPECT_EQ(bus->read8(0x001000), 0x12);
    EXPECT_EQ(bus->read8(0x001001), 0x34);
    // Byte address 0x1000 is word 0x1000 / 2 = 0x800 of the store.
    EXPECT_EQ(bus->ram()[0x800], 0x1234);  // host-order word, even byte high

    bus->write8(0x001001, 0xAB);
    EXPECT_EQ(bus->read16(0x001000), 0x12AB);
    bus->write8(0x001000, 0xCD);
    EXPECT_EQ(bus->read16(0x001000), 0xCDAB);

    bus->write32(0x002000, 0x11223344);
    EXPECT_EQ(bus->read16(0x002000), 0x1122);
    EXPECT_EQ(bus->read16(0x002002), 0x3344);
    EXPECT_EQ(bus->read32(0x002000), 0x11223344u);
}

TEST_F(BusTest, WordAndLongAccessesAtOddAddressesUseTheEvenAddressBelow) {
    bus->write16(0x003001, 0xBEEF);
    EXPECT_EQ(bus->read16(0x003000), 0xBEEF);
    EXPECT_EQ(bus->read16(0x003001), 0xBEEF);
    // Only the lowest address bit is dropped, so 0x004003 becomes 0x004002: a long needs word
    // alignment, not a multiple of four.
    bus->write32(0x004003, 0xCAFEF00D);
    EXPECT_EQ(bus->read32(0x004002), 0xCAFEF00Du);
    EXPECT_EQ(bus->read32(0x004003), 0xCAFEF00Du);
}

TEST_F(BusTest, MaskedWriteReplacesOnlyTheMaskedBits) {
    bus->write16(0x005000, 0xFFFF);
    bus->write(0x005000, 0x0000, 0x0FF0);
    EXPECT_EQ(bus->read16(0x005000), 0xF00F);
}

TEST_F(BusTest, MaskedWriteIntoTheBigEndianPcgAreaReplacesOnlyTheMaskedBits) {
    bus->write16(0xEB8010, 0xFFFF);
    bus->write(0xEB8010, 0x0000, 0x0FF0);
    EXPECT_EQ(bus->read16(0xEB8010), 0xF00F);
    // The PCG store is an array of bytes, so the masked word has to be taken apart with its high
    // byte first: 0xF00F lies there as 0xF0, 0x0F.
    EXPECT_EQ(bus->pcg()[0x10], 0xF0);
    EXPECT_EQ(bus->pcg()[0x11], 0x0F);
}

// A long access over the end of an 8 KB page takes each word from its own page: RAM to RAM, and RAM to the
// unmapped space above 2 MB, which reads all ones and drops the write.
TEST_F(BusTest, LongAccessesAcrossAPageEndTakeEachWordFromItsOwnPage) {
    // 0x003FFE is the last word of its page, so 0x1234 stays there and 0x5678 goes to the start of
    // the next page at 0x004000.
    bus->write32(0x003FFE, 0x12345678);
    EXPECT_EQ(bus->read16(0x003FFE), 0x1234);
    EXPECT_EQ(bus->read16(0x004000), 0x5678);
    EXPECT_EQ(bus->read32(0x003FFE), 0x12345678u);
    bus->write32(0x1FFFFE, 0x9ABCDEF0);
    EXPECT_EQ(bus->read16(0x1FFFFE), 0x9ABC);
    // The low word 0xDEF0 was aimed at 0x200000, where it was dropped, so that half reads back as
    // 0xFFFF.
    EXPECT_EQ(bus->read32(0x1FFFFE), 0x9ABCFFFFu);
    // The last long that lies wholly inside RAM must not be treated as crossing the page end.
    bus->write32(0x1FFFFC, 0x8765FEDC);
    EXPECT_EQ(bus->read32(0x1FFFFC), 0x8765FEDCu);
}

TEST_F(BusTest, LongReadAtTheTopOfTheAddressSpaceWrapsToAddressZero) {
    // The IPL ROM window starts at 0xFE0000, so 0xFFFFFE is byte 0x1FFFE of it. The second word of
    // the long would be at 0x1000000, which wraps to RAM at 0.
    bus->iplRom()[0x1FFFE / 2] = 0xABCD;
    bus->write16(0x000000, 0x1234);
    EXPECT_EQ(bus->read32(0xFFFFFE), 0xABCD1234u);
    EXPECT_EQ(bus->read16(0x1FFFFFE), 0xABCD);
}

TEST_F(BusTest, RomWindowsIgnoreWrites) {
    // The stores are filled through their pointers because writes over the bus are ignored here.
    bus->iplRom()[0] = 0x1111;
    bus->characterRom()[0] = 0x2222;
    bus->write16(0xFE0000, 0x9999);
    bus->write8(0xFE0001, 0x99);
    bus->write32(0xF00000, 0x99999999);
    EXPECT_EQ(bus->read16(0xFE0000), 0x1111);
    EXPECT_EQ(bus->read16(0xF00000), 0x2222);
    EXPECT_EQ(bus->read8(0xF00001), 0x22);
}

TEST_F(BusTest, DevicesGetWordIndexFromTheirBaseAndTheByteLane) {
    RecordingDevice device;
    bus->map(0xE9A000, 0xE9BFFF, &device);
    EXPECT_EQ(bus->pageType(0xE9A000), PageType::Device);
    EXPECT_EQ(bus->pageDevice(0xE9BFFF), &device);

    // Address offset 1 is word 0 on the odd lane, which is the low byte of the answer; offset 6 is
    // word 3 on the even lane, the high byte.
    EXPECT_EQ(bus->read8(0xE9A001), RecordingDevice::answer(0) & 0xFF);
    EXPECT_EQ(bus->read8(0xE9A006), RecordingDevice::answer(3) >> 8);
    EXPECT_EQ(bus->read16(0xE9A005), RecordingDevice::answer(2));
    // A written byte is placed on its own lane: 0x5A at offset 3 arrives as 0x005A in word 1, and
    // at offset 4 as 0x5A00 in word 2.
    bus->write8(0xE9A003, 0x5A);
    bus->write8(0xE9A004, 0x5A);
    bus->write16(0xE9BFFE, 0x1234);
    // A long reaches a device as two word accesses, high word first: offset 0x10 gives words 8 and
    // 9.
    bus->write32(0xE9A010, 0xAABBCCDD);
    const std::vector<RecordingDevice::Access> expected = {
        {false, 0, 0, kLaneOdd},      {false, 3, 0, kLaneEven},     {false, 2, 0, kLaneWord},
        {true, 1, 0x005A, kLaneOdd},  {true, 2, 0x5A00, kLaneEven}, {true, 4095, 0x1234, kLaneWord},
        {true, 8, 0xAABB, kLaneWord}, {true, 9, 0xCCDD, kLaneWord},
    };
    EXPECT_EQ(device.accesses, expected);
}

TEST_F(BusTest, AMappingOfSeveralPagesCountsItsIndexFromTheFirstAddress) {
    RecordingDevice device;
    bus->map(0xED0000, 0xED3FFF, &device);
    // The offset 0x2002 lies in the second page of the mapping, and 0x2002 / 2 = 0x1001. An index
    // counted from the page would be 1.
    bus->read16(0xED2002);
    ASSERT_EQ(device.accesses.size(), 1u);
    EXPECT_EQ(device.accesses[0].index, 0x1001u);
    EXPECT_EQ(bus->pageType(0xED4000), PageType::Unmapped);
}

TEST_F(BusTest, MappingWithTheLastPageBeforeTheFirstDoesNothing) {
    RecordingDevice device;
    bus->map(0xE9C000, 0xE9A000, &device);
    EXPECT_EQ(bus->pageType(0xE9C000), PageType::Unmapped);
    EXPECT_EQ(bus->pageType(0xE9A000), PageType::Unmapped);
}

TEST_F(BusTest, PcgAreaKeepsBigEndianByteOrderAndFlagsItsBlockOnce) {
    std::vector<std::pair<const void*, uint32_t>> reports;
    // The callback takes no context and the lambda captures nothing, so it reaches the local
    // vector through a static pointer.
    static std::vector<std::pair<const void*, uint32_t>>* sink;
    sink = &reports;
    const auto collect = [](const void* address, uint32_t length) { sink->push_back({address, length}); };
    bus->forEachDirtyVram(collect);
    reports.clear();

    bus->write8(0xEB8001, 0x5A);
    bus->write8(0xEB8001, 0x5B);
    bus->write8(0xEB8001, 0x5C);
    EXPECT_EQ(bus->pcg()[0], 0x00);
    EXPECT_EQ(bus->pcg()[1], 0x5C);
    EXPECT_EQ(bus->read16(0xEB8000), 0x005C);
    // Byte 0x42 is 66, just inside the second 64-byte block, so the next report has two entries
    // although four writes were made.
    bus->write16(0xEB8042, 0x1234);
    EXPECT_EQ(bus->pcg()[0x42], 0x12);
    EXPECT_EQ(bus->pcg()[0x43], 0x34);
    EXPECT_EQ(bus->read8(0xEB8043), 0x34);
    // Writes to the PCG area move the sprite stamp too, as writes to the sprite registers do.
    EXPECT_EQ(bus->spriteStamp(), bus->generation());

    bus->forEachDirtyVram(collect);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], std::make_pair(static_cast<const void*>(bus->pcg()), 64u));
    EXPECT_EQ(reports[1], std::make_pair(static_cast<const void*>(bus->pcg() + 64), 64u));
    // A report clears the flags, so asking again without new writes gives nothing.
    reports.clear();
    bus->forEachDirtyVram(collect);
    EXPECT_TRUE(reports.empty());
}

TEST_F(BusTest, FirstReportCoversTheThreeWholeRegionsEvenWithoutWrites) {
    static std::vector<std::pair<const void*, uint32_t>> reports;
    reports.clear();
    const auto collect = [](const void* address, uint32_t length) { reports.push_back({address, length}); };
    bus->forEachDirtyVram(collect);
    const std::vector<std::pair<const void*, uint32_t>> expected = {
        {bus->textVram(), 0x80000}, {bus->graphicVram(), 0x80000}, {bus->pcg(), 0x8000}};
    EXPECT_EQ(reports, expected);
}

TEST_F(BusTest, DirtyBlocksAreReportedInTheOrderTheyBecameDirty) {
    static std::vector<std::pair<const void*, uint32_t>> reports;
    const auto collect = [](const void* address, uint32_t length) { reports.push_back({address, length}); };
    bus->forEachDirtyVram(collect);
    reports.clear();
    // The graphic block is marked first and again last; it keeps its first place and appears once,
    // ahead of the text block with the lower number.
    bus->markBlockDirty(Bus::kFirstGraphicBlock + 3);
    bus->markBlockDirty(5);
    bus->markBlockDirty(Bus::kFirstGraphicBlock + 3);
    bus->markBlockDirty(Bus::kBlockCount);  // past the last block: ignored
    bus->forEachDirtyVram(collect);
    const auto* graphic = reinterpret_cast<const uint8_t*>(bus->graphicVram());
    const auto* text = reinterpret_cast<const uint8_t*>(bus->textVram());
    const std::vector<std::pair<const void*, uint32_t>> expected = {{graphic + 3 * 64, 64}, {text + 5 * 64, 64}};
    EXPECT_EQ(reports, expected);
}

TEST_F(BusTest, SpriteAreaWritesStampTheCurrentGeneration) {
    bus->nextGeneration();
    bus->nextGeneration();
    // Advancing the generation must not touch the stamp. The counter starts at 1, so after two
    // steps the write below stamps 3.
    EXPECT_EQ(bus->spriteStamp(), 0u);
    bus->write16(0xEB0800, 0x00FF);
    EXPECT_EQ(bus->spriteStamp(), 3u);
    EXPECT_EQ(bus->read16(0xEB0800), 0x00FF);
    EXPECT_EQ(bus->sprite()[0x400], 0x00FF);
}

TEST_F(BusTest, VideoMemoryPointersComeInTheHostsOrder) {
    // Callers pick the regions by position in this array, so the order is part of the contract.
    const auto pointers = bus->videoMemory();
    EXPECT_EQ(pointers[0], bus->textVram());
    EXPECT_EQ(pointers[1], bus->graphicVram());
    EXPECT_EQ(pointers[2], bus->pcg());
    EXPECT_EQ(pointers[3], bus->sprite());
    EXPECT_EQ(pointers[4], bus->palette());
}

}  // namespace
}  // namespace x68k
