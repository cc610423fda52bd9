/*
 * Checks how FloppyImage turns raw, DIM and D88 files into one table of sectors. Most tests build
 * a file in memory, load it through the fixture, then look sectors up by track and ID and compare
 * offset, size and flags with values worked out from the format. Rejected files matter as much as
 * accepted ones: after a failed load the image has to be empty, even when an earlier load on the
 * same object succeeded. The last test skips the loaders and fills blank images through addSector
 * and layOut.
 */
#include "machine/media/floppy_image.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "machine/tests/kit/floppy_builders.hpp"

namespace x68k {
namespace {

using test::D88Sector;
using test::D88Track;
using test::imageByte;

// GoogleTest builds a new fixture object for each test, so a test starts with an unused image,
// while the loads inside one test share it.
class FloppyImageTest : public ::testing::Test {
protected:
    bool load(const std::vector<uint8_t>& file, const char* name) { return image->load(file, name); }
    // The sector's data as the image holds it, checked against the builder's byte function.
    void expectSectorData(const SectorEntry& e) {
        // A step of 97 samples a 1024-byte sector at 11 places (0, 97 ... 970). A failing
        // ASSERT_EQ leaves only this helper, so the calling test goes on.
        for (uint32_t i = 0; i < e.size; i += 97) {
            ASSERT_EQ(image->data()[e.offset + i], imageByte(e.offset + i)) << "at " << i;
        }
    }

    std::unique_ptr<FloppyImage> image = std::make_unique<FloppyImage>();
};

TEST_F(FloppyImageTest, Raw2hdOfTheExactSizeHas1232SectorsInTrackOrder) {
    ASSERT_TRUE(load(test::raw2hdImage(), "a.xdf"));
    EXPECT_EQ(image->totalSectors(), 1232u);
    EXPECT_EQ(image->size(), 1'261'568u);
    // Cylinder 5, head 1, record 3: track 11, third sector.
    const SectorEntry* e = image->findSector(11, 5, 1, 3, 3);
    ASSERT_NE(e, nullptr);
    // Track 11 is 5 * 2 + 1, and two sectors come before record 3: (88 + 2) * 1024 = 92160.
    EXPECT_EQ(e->offset, (11u * 8 + 2) * 1024);
    EXPECT_EQ(e->size, 1024);
    expectSectorData(*e);
    // Sector 153 * 8 + 7 = 1231 counted from 0, the last one, which ends exactly where the file
    // ends.
    EXPECT_EQ(image->findSector(153, 76, 1, 8, 3)->offset, 1'261'568u - 1024);
    EXPECT_EQ(image->findSector(11, 5, 1, 3, 2), nullptr);  // wrong size code
    EXPECT_EQ(image->findSector(11, 5, 1, 9, 3), nullptr);
    // Track 168 is one past the last, 167; it gives null just as an unknown ID does.
    EXPECT_EQ(image->findSector(168, 84, 0, 1, 3), nullptr);
}

TEST_F(FloppyImageTest, RawSizesOutsideTheRangeAreRejected) {
    struct Case {
        uint32_t size;
        bool accepted;
    };
    // Accepted sizes run from 1,261,568 to 0x1A0000 inclusive, and bytes beyond the 1232 sectors
    // add none. The rejected sizes come after accepted ones, so a failed load also has to drop the
    // disk loaded before it.
    const Case cases[] = {{1'261'568, true},  {1'261'568 + 4096, true}, {0x1A0000, true},
                          {1'261'567, false}, {737'280, false},         {0x1A0001, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(load(test::raw2hdImage(c.size), "disk.hdm"), c.accepted);
        EXPECT_EQ(image->empty(), !c.accepted);
        EXPECT_EQ(image->totalSectors(), c.accepted ? 1232u : 0u);
    }
    EXPECT_FALSE(load({}, "empty.xdf"));
}

TEST_F(FloppyImageTest, DimMediaTypesGiveTheirGeometry) {
    struct Case {
        uint8_t type;
        int sectors;
        uint8_t n;
        uint8_t firstRecord;
    };
    // Size code n means 128 << n bytes, so 3 is 1024. Type 44 is expected to give the same
    // geometry as type 0.
    const Case cases[] = {{1, 9, 3, 10},  {2, 15, 2, 1}, {3, 9, 3, 1}, {9, 18, 2, 1},
                          {17, 26, 1, 1}, {0, 8, 3, 1},  {44, 8, 3, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        ASSERT_TRUE(load(test::dimImage(c.type), "game.dim"));
        EXPECT_EQ(image->totalSectors(), 154u * static_cast<uint32_t>(c.sectors));
        const int track = 7;  // cylinder 3, head 1
        ASSERT_EQ(image->sectorCount(track), c.sectors);
        const SectorEntry& last = image->sector(track, c.sectors - 1);
        EXPECT_EQ(last.c, 3);
        EXPECT_EQ(last.h, 1);
        EXPECT_EQ(last.r, c.firstRecord + c.sectors - 1);
        EXPECT_EQ(last.n, c.n);
        const uint32_t bytes = 128u << c.n;
        EXPECT_EQ(last.size, bytes);
        // Data starts after a 256-byte header. For type 1 the last sector of track 7 is at 256 +
        // 1024 * (7 * 9 + 8) = 72960.
        EXPECT_EQ(last.offset, 256 + bytes * static_cast<uint32_t>(track * c.sectors + c.sectors - 1));
        expectSectorData(last);
    }
}

TEST_F(FloppyImageTest, DimType1HasRecordOneOnlyFirstOnTrackZero) {
    ASSERT_TRUE(load(test::dimImage(1), "x.dim"));
    std::vector<int> track0, track1;
    for (int i = 0; i < 9; ++i) {
        track0.push_back(image->sector(0, i).r);
        track1.push_back(image->sector(1, i).r);
    }
    // Record 1 takes the place of record 10 on track 0; the other eight records keep their
    // numbers.
    EXPECT_EQ(track0, (std::vector<int>{1, 11, 12, 13, 14, 15, 16, 17, 18}));
    EXPECT_EQ(track1, (std::vector<int>{10, 11, 12, 13, 14, 15, 16, 17, 18}));
}

TEST_F(FloppyImageTest, DimAbsentTracksTakeNoSpaceAndMissingDataIsRejected) {
    // Type 2 has 15 sectors of 512 bytes, 7680 per track. With tracks 1 to 4 absent, track 5
    // follows track 0 directly at 256 + 7680 = 7936, and track 6 starts at 15616.
    const std::vector<uint8_t> dim = test::dimImage(2, {0, 5, 6});
    ASSERT_TRUE(load(dim, "a.DIM"));
    EXPECT_EQ(image->sectorCount(1), 0);
    EXPECT_EQ(image->sectorCount(5), 15);
    EXPECT_EQ(image->sector(5, 0).offset, 256u + 15 * 512);
    EXPECT_EQ(image->findSector(6, 3, 0, 1, 2)->offset, 256u + 2 * 15 * 512);

    std::vector<uint8_t> truncated = dim;
    truncated.resize(dim.size() - 1);
    EXPECT_FALSE(load(truncated, "a.dim"));
    EXPECT_TRUE(image->empty());
    EXPECT_EQ(image->totalSectors(), 0u);
    // One byte less than the header alone.
    EXPECT_FALSE(load(std::vector<uint8_t>(255, 0), "short.dim"));
}

TEST_F(FloppyImageTest, TheFormIsToldByExtensionThenSignature) {
    const std::vector<uint8_t> dim = test::dimImage(3, {0});
    const std::vector<uint8_t> d88 = test::d88Image({test::d88UniformTrack(0, 2, 1)});
    struct Case {
        const std::vector<uint8_t>* file;
        const char* name;
        int track0Sectors;  // -1: rejected
    };
    // A D88-family name wins over the DIM signature: the signed DIM is then read as D88, whose track table
    // the signature's bytes turn into offsets far outside the file.
    const Case cases[] = {{&dim, "plain.img", 9}, {&dim, "plain.DiM", 9}, {&dim, "b.d88", -1},
                          {&d88, "b.d88", 2},     {&d88, "b.88D", 2},     {&d88, "b.d8u", 2},
                          {&d88, "b.dim", -1},    {&d88, "d88", -1},      {&d88, "b_d88", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool ok = load(*c.file, c.name);
        EXPECT_EQ(ok, c.track0Sectors >= 0);
        EXPECT_EQ(image->sectorCount(0), ok ? c.track0Sectors : 0);
    }
}

TEST_F(FloppyImageTest, D88TracksOf26SectorsWithDeletedMarksAndProtection) {
    D88Track track0 = test::d88UniformTrack(0, 26, 1);
    track0.sectors[4].deleted = true;
    D88Track track3 = test::d88UniformTrack(3, 16, 1);
    ASSERT_TRUE(load(test::d88Image({track0, track3}, 0x20, true), "basic.d88"));
    EXPECT_TRUE(image->writeProtected());
    EXPECT_EQ(image->sectorCount(0), 26);
    EXPECT_EQ(image->sectorCount(3), 16);
    EXPECT_EQ(image->sectorCount(1), 0);
    const SectorEntry* deleted = image->findSector(0, 0, 0, 5, 1);
    ASSERT_NE(deleted, nullptr);
    EXPECT_EQ(deleted->deleted, 1);
    EXPECT_EQ(image->findSector(0, 0, 0, 6, 1)->deleted, 0);
    // 688 bytes of file header, four sectors of 16 header and 256 data bytes, then the fifth
    // sector's own header: 1792. Offsets point at the data, not at the sector header.
    EXPECT_EQ(deleted->offset, 688u + 4 * (16 + 256) + 16);
    expectSectorData(*image->findSector(3, 1, 1, 16, 1));
}

TEST_F(FloppyImageTest, D88SingleSidedMediaPutsEntryIOnTrack2I) {
    // Media byte 0x30 doubles the entry number, so entry 3 lands on track 6, head 0 of cylinder 3.
    // With 0x20, used below, entry i stays on track i, which is why entry 163 is still accepted
    // there.
    ASSERT_TRUE(load(test::d88Image({test::d88UniformTrack(3, 4, 1)}, 0x30), "s.d88"));
    EXPECT_EQ(image->sectorCount(6), 4);
    EXPECT_EQ(image->sectorCount(3), 0);
    // Entry 84 would be track 168: out of range.
    EXPECT_FALSE(load(test::d88Image({test::d88UniformTrack(84, 1, 1)}, 0x40), "s.d88"));
    EXPECT_TRUE(load(test::d88Image({test::d88UniformTrack(163, 1, 1)}, 0x20), "s.d88"));
}

TEST_F(FloppyImageTest, D88SwappedCountOf4096MeansSixteen) {
    std::vector<uint8_t> d88 = test::d88Image({test::d88UniformTrack(0, 16, 0)});
    // The count is a little-endian word at byte 4 of the sector header. Bytes 00 10 read as 0x1000
    // = 4096, which is 16 with its bytes swapped. Only the first sector's header is altered.
    d88[688 + 4] = 0x00;
    d88[688 + 5] = 0x10;
    ASSERT_TRUE(load(d88, "x.d88"));
    EXPECT_EQ(image->sectorCount(0), 16);
}

TEST_F(FloppyImageTest, DamagedD88ImagesAreRejectedWhole) {
    const std::vector<uint8_t> good = test::d88Image({test::d88UniformTrack(0, 8, 2), test::d88UniformTrack(1, 8, 2)});
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
    };
    std::vector<Case> cases;
    cases.push_back({"33 sectors", test::d88Image({test::d88UniformTrack(0, 33, 0)})});
    cases.push_back({"short header", std::vector<uint8_t>(good.begin(), good.begin() + 687)});
    cases.push_back({"truncated data", std::vector<uint8_t>(good.begin(), good.end() - 1)});
    std::vector<uint8_t> outside = good;
    outside[0x20 + 4 * 5 + 2] = 0x20;  // track 5 at 0x200000
    cases.push_back({"offset outside", outside});
    std::vector<uint8_t> header = good;
    // Track 0 takes 8 * 528 = 4224 bytes and stays whole; 8 of the 16 bytes of track 1's first
    // sector header remain.
    header.resize(688 + 8 * (16 + 512) + 8);  // track 1's first header cut short
    cases.push_back({"header passes the end", header});
    std::vector<uint8_t> big = good;
    big[688 + 14] = 0xFF;
    big[688 + 15] = 0xFF;  // 65535 data bytes
    cases.push_back({"data size passes the end", big});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(load(c.file, "bad.d88"));
        EXPECT_TRUE(image->empty());
        EXPECT_EQ(image->totalSectors(), 0u);
        EXPECT_FALSE(image->writeProtected());
    }
    // Loading the undamaged file shows that the damage caused the rejections, and that they leave
    // the image usable.
    EXPECT_TRUE(load(good, "good.d88"));
}

TEST_F(FloppyImageTest, BuildersRefuseFullTracksAndDataOutsideTheImage) {
    ASSERT_TRUE(image->setBlank(64 * 1024));
    const SectorEntry e{0, 0, 1, 1, 0, 256, 0, 0};
    // The same entry is added again and again: a repeated ID is no error, only a full track is.
    for (int i = 0; i < FloppyImage::kSectorsPerTrack; ++i) ASSERT_TRUE(image->addSector(2, e));
    EXPECT_FALSE(image->addSector(2, e));
    EXPECT_FALSE(image->addSector(168, e));
    // 65281 + 256 is one byte past the 65536-byte image; the next entry ends exactly on its end
    // and fits.
    EXPECT_FALSE(image->addSector(0, SectorEntry{0, 0, 1, 1, 64 * 1024 - 255, 256, 0, 0}));
    EXPECT_TRUE(image->addSector(0, SectorEntry{0, 0, 1, 1, 64 * 1024 - 256, 256, 0, 0}));

    // setBlank also has to drop the sectors added above, or the total would exceed 84 * 2 * 5 =
    // 840.
    ASSERT_TRUE(image->setBlank(FloppyImage::kMaxBytes));
    EXPECT_TRUE(image->layOut(90, 5, 2));  // stops at cylinder 84
    EXPECT_EQ(image->totalSectors(), 84u * 2 * 5);
    EXPECT_EQ(image->findSector(167, 83, 1, 5, 2)->offset, (167u * 5 + 4) * 512);
    // One cylinder of 2 * 8 * 1024 = 16384 bytes cannot fit in 1000.
    ASSERT_TRUE(image->setBlank(1000));
    EXPECT_FALSE(image->layOut(1, 8, 3));
}

}  // namespace
}  // namespace x68k
