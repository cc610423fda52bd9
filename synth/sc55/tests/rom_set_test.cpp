/*
 * Checks how ROM images are recognised by content and sorted into a set's slots. The fixture
 * builds synthetic images and puts their digests in place of the table of known images, so the
 * tests run without real ROMs. Adding an image either matches it and moves it into its slot,
 * leaving the caller's vector empty, or refuses it and leaves vector and set as they were. The
 * pair check looks at the table and control images together, without a set.
 */
#include <gtest/gtest.h>

#include "synth/sc55/sound_data/sc55_rom_set.hpp"
#include "synth/sc55/tests/kit/sc55_rom_builder.hpp"

namespace {

using sc55test::KnownImagesOverride;

class Sc55RomSetTest : public testing::Test {
protected:
    Sc55RomSetTest()
        : waves_{std::vector<uint8_t>(kSc55WaveRomSize, 0x11), std::vector<uint8_t>(kSc55WaveRomSize, 0x22),
                 std::vector<uint8_t>(kSc55WaveRomSize, 0x33)},
          roms_(sc55test::build_rom_set(waves_[0], waves_[1], waves_[2])),
          override_(roms_.known) {}

    // Tests add copies, because an accepted image is moved out of the vector handed in, and roms_
    // is still needed for comparison.
    std::vector<uint8_t> copyOf(uint32_t slot) const { return roms_.images[slot]; }

    // The order of these three members matters: roms_ is built from waves_, and override_ from
    // roms_.known, and members are initialised in the order they are declared.
    std::array<std::vector<uint8_t>, 3> waves_;
    sc55test::SyntheticRomSet roms_;
    KnownImagesOverride override_;
};

// Code may index the table by slot number only while each entry stands at its own slot's place.
TEST(Sc55KnownImages, EntriesNameTheirOwnSlots) {
    for (uint32_t slot = 0; slot < kSc55RomSlots; ++slot) EXPECT_EQ(sc55_known_images[slot].slot, slot);
}

TEST(Sc55KnownImages, ZeroDigestsMatchNothing) {
    Sc55KnownImageTable unknown{};
    for (uint32_t slot = 0; slot < kSc55RomSlots; ++slot) unknown[slot].slot = slot;
    KnownImagesOverride override(unknown);
    Sc55RomSet set;
    // These are the proper image sizes, so it is the digest and not the length that must turn the
    // images away.
    for (size_t size : {kSc55TableRomSize, kSc55ControlRomSize, kSc55WaveRomSize}) {
        std::vector<uint8_t> image(size, 0);
        EXPECT_FALSE(sc55_rom_set_add(set, image));
        EXPECT_EQ(image.size(), size);
    }
    EXPECT_FALSE(
        sc55_verify_rom_pair(std::vector<uint8_t>(kSc55TableRomSize), std::vector<uint8_t>(kSc55ControlRomSize)));
}

TEST_F(Sc55RomSetTest, EveryImageGoesToItsSlotByContent) {
    Sc55RomSet set;
    // Offered in reverse order, as a folder scan might.
    for (int slot = int(kSc55RomSlots) - 1; slot >= 0; --slot) {
        std::vector<uint8_t> image = copyOf(uint32_t(slot));
        ASSERT_TRUE(sc55_rom_set_add(set, image));
        // An empty vector is the sign that the set now owns the bytes.
        EXPECT_TRUE(image.empty());
    }
    for (uint32_t slot = 0; slot < kSc55RomSlots; ++slot) EXPECT_EQ(set.slots[slot], roms_.images[slot]);
    EXPECT_TRUE(sc55_verify_rom_pair(set.slots[0], set.slots[1]));
}

// One byte too many or a single changed bit is enough for a refusal. The sizes are checked
// afterwards because a refused image stays with the caller.
TEST_F(Sc55RomSetTest, RejectsEmptyOversizedAndUnknownImages) {
    Sc55RomSet set;
    std::vector<uint8_t> empty;
    EXPECT_FALSE(sc55_rom_set_add(set, empty));

    std::vector<uint8_t> oversized = copyOf(kSc55WaveRomA);
    oversized.push_back(0);
    EXPECT_FALSE(sc55_rom_set_add(set, oversized));
    EXPECT_EQ(oversized.size(), kSc55WaveRomSize + 1);

    std::vector<uint8_t> altered = copyOf(kSc55ControlRom);
    altered[1000] ^= 1;
    EXPECT_FALSE(sc55_rom_set_add(set, altered));
    EXPECT_EQ(altered.size(), kSc55ControlRomSize);

    for (const auto& slot : set.slots) EXPECT_TRUE(slot.empty());
}

// Offering an image again counts as success, not as an error, and it must not spill over into
// another wave slot.
TEST_F(Sc55RomSetTest, SameImageTwiceLeavesOneCopy) {
    Sc55RomSet set;
    std::vector<uint8_t> first = copyOf(kSc55WaveRomB);
    std::vector<uint8_t> second = copyOf(kSc55WaveRomB);
    EXPECT_TRUE(sc55_rom_set_add(set, first));
    EXPECT_TRUE(sc55_rom_set_add(set, second));
    EXPECT_EQ(set.slots[kSc55WaveRomB], roms_.images[kSc55WaveRomB]);
    EXPECT_TRUE(set.slots[kSc55WaveRomA].empty());
}

// The order of the arguments counts, since each image is checked against its own entry. A change
// in the very last byte must be noticed, which shows that the digest covers the image to its end.
TEST_F(Sc55RomSetTest, PairCheckFailsOnSwappedOrAlteredImages) {
    const std::vector<uint8_t>& table = roms_.images[kSc55TableRom];
    const std::vector<uint8_t>& control = roms_.images[kSc55ControlRom];
    EXPECT_TRUE(sc55_verify_rom_pair(table, control));
    EXPECT_FALSE(sc55_verify_rom_pair(control, table));
    std::vector<uint8_t> altered = control;
    altered.back() ^= 0x80;
    EXPECT_FALSE(sc55_verify_rom_pair(table, altered));
    EXPECT_FALSE(sc55_verify_rom_pair(std::span(table).first(100), control));
}

// The source is read after each move on purpose: empty slots there show that the bytes were handed
// over and not copied.
TEST_F(Sc55RomSetTest, MovingASetEmptiesTheSource) {
    Sc55RomSet set;
    std::vector<uint8_t> image = copyOf(kSc55TableRom);
    ASSERT_TRUE(sc55_rom_set_add(set, image));
    Sc55RomSet moved(std::move(set));
    EXPECT_EQ(moved.slots[kSc55TableRom].size(), kSc55TableRomSize);
    EXPECT_TRUE(set.slots[kSc55TableRom].empty());
    Sc55RomSet assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.slots[kSc55TableRom].size(), kSc55TableRomSize);
    EXPECT_TRUE(moved.slots[kSc55TableRom].empty());
}

TEST_F(Sc55RomSetTest, ImagesOfAnySizeAreHandledSafely) {
    Sc55RomSet set;
    // The lengths include a single byte, the values around 64, one byte less than a table image
    // and the exact size of a wave image, which fails by its content alone.
    for (size_t size : {size_t(1), size_t(63), size_t(64), size_t(65), kSc55TableRomSize - 1, kSc55WaveRomSize}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> image(size, 0xA5);
        EXPECT_FALSE(sc55_rom_set_add(set, image));
        EXPECT_EQ(image.size(), size);
    }
}

}  // namespace
