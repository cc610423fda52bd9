/*
 * Checks how ROM images are recognised by digest, gathered into a set, joined from halves and
 * handed out as slots, from which the model and the texts for the user are chosen. The images are
 * synthetic, so a ScopedDigests object has to be alive wherever a digest is looked up. A set goes
 * through create, add, take and destroy; the presence tests reach the same model answers from a
 * bit mask, without holding images. Rows number the digest table, slots the places a model reads
 * from, and several rows can compete for one slot.
 */
#include "synth/cm64/cm64_rom_set.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "synth/cm64/cm64_rom_presence.hpp"
#include "synth/cm64/tests/kit/cm64_test_kit.hpp"

namespace {

class Cm64RomSetTest : public ::testing::Test {
protected:
    // The images are built once for a suite and shared by its tests, so a test must hand out
    // copies. Cm64PresenceTest inherits this pair, so that suite builds and frees its own images.
    static void SetUpTestSuite() { roms = new cm64_kit::SyntheticRoms(cm64_kit::make_synthetic_roms(7)); }
    static void TearDownTestSuite() { delete roms; }

    // Runs the given rows through a whole set in the order listed. The digests stay supplied until
    // after the take, because joined halves are identified there. Bit n of unknownRows withholds
    // the digest of row n.
    Cm64SlotImages collect(std::initializer_list<size_t> rows, uint32_t unknownRows = 0) {
        cm64_kit::ScopedDigests seam(*roms, unknownRows);
        Cm64RomSet* set = cm64_rom_set_create();
        for (size_t row : rows) {
            // An accepted image is moved out of the caller's buffer, which would empty the shared
            // row for later tests.
            std::vector<uint8_t> copy = roms->rows[row];
            cm64_rom_set_add(set, copy);
        }
        Cm64SlotImages slots = cm64_rom_set_take(*set);
        cm64_rom_set_destroy(set);
        return slots;
    }

    std::string note(std::initializer_list<size_t> rows) {
        const Cm64SlotImages slots = collect(rows);
        // The digests supplied inside collect ended with that call, so they are supplied again for
        // the note.
        cm64_kit::ScopedDigests seam(*roms);
        char text[kCm64TextSize];
        cm64_write_status_note(slots, cm64_choose_model(slots), text);
        return text;
    }

    static cm64_kit::SyntheticRoms* roms;
};

cm64_kit::SyntheticRoms* Cm64RomSetTest::roms = nullptr;

TEST_F(Cm64RomSetTest, EachImageIsIdentifiedByItsOwnRow) {
    cm64_kit::ScopedDigests seam(*roms);
    for (size_t row = 0; row < kCm64RomDigestCount; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(cm64_identify_rom(roms->rows[row]), row);
    }
    EXPECT_EQ(cm64_identify_rom(cm64_kit::random_image(1000, 99)), kCm64UnknownRom);
}

// Supplies no digests on purpose. It also fails if a ScopedDigests object of an earlier test left
// its digests behind.
TEST_F(Cm64RomSetTest, WithoutSuppliedDigestsNothingIsRecognised) {
    for (size_t row = 0; row < kCm64RomDigestCount; ++row)
        EXPECT_EQ(cm64_identify_rom(roms->rows[row]), kCm64UnknownRom);
}

// The buffer shows who owns the image afterwards: a refused one keeps its size, an accepted one
// comes back empty.
TEST_F(Cm64RomSetTest, AddRefusesNullEmptyAndOversizedImagesAndTakesTheBufferOver) {
    cm64_kit::ScopedDigests seam(*roms);
    std::vector<uint8_t> image = roms->rows[0];
    EXPECT_FALSE(cm64_rom_set_add(nullptr, image));
    Cm64RomSet* set = cm64_rom_set_create();
    std::vector<uint8_t> empty;
    // One byte over the limit. The whole PCM ROM of row 4 is exactly kCm64MaxRomFile long and is
    // accepted, so the limit itself is allowed.
    std::vector<uint8_t> big(kCm64MaxRomFile + 1);
    EXPECT_FALSE(cm64_rom_set_add(set, empty));
    EXPECT_FALSE(cm64_rom_set_add(set, big));
    EXPECT_EQ(big.size(), kCm64MaxRomFile + 1);
    EXPECT_TRUE(cm64_rom_set_add(set, image));
    EXPECT_TRUE(image.empty());
    std::vector<uint8_t> unknown = cm64_kit::random_image(4096, 5);
    EXPECT_FALSE(cm64_rom_set_add(set, unknown));
    EXPECT_EQ(unknown.size(), 4096u);
    cm64_rom_set_destroy(set);
    cm64_rom_set_destroy(nullptr);
}

// Rows 12, 15, 18 and 21 are variants of one control ROM and share a slot.
TEST_F(Cm64RomSetTest, TheLowerMt32VariantRowWinsInEitherOrder) {
    for (const auto& order : {std::vector<size_t>{12, 15}, std::vector<size_t>{15, 12}, {21, 18}, {18, 21}}) {
        cm64_kit::ScopedDigests seam(*roms);
        Cm64RomSet* set = cm64_rom_set_create();
        const size_t lower = std::min(order[0], order[1]);
        for (size_t row : order) {
            std::vector<uint8_t> copy = roms->rows[row];
            EXPECT_TRUE(cm64_rom_set_add(set, copy)) << "recognised, whether kept or not";
            // The first image finds the slot free and is kept in any case; the second is kept if
            // its row is lower. For 15 then 12 both buffers are emptied and row 12 replaces row
            // 15; for 12 then 15 the second copy stays full.
            const bool kept = row == lower || row == order[0];
            EXPECT_EQ(copy.empty(), kept) << "an image the set does not keep stays with the caller";
        }
        EXPECT_EQ(set->kept_rows[kCm64SlotMt32Control], lower);
        EXPECT_EQ(set->images[kCm64SlotMt32Control], roms->rows[lower]);
        cm64_rom_set_destroy(set);
    }
}

TEST_F(Cm64RomSetTest, InterleavedControlHalvesJoinIntoTheWholeVariant) {
    // Rows 19 and 20 are the halves of row 18. Row 4 adds the PCM ROM, without which no model
    // would be chosen.
    const Cm64SlotImages slots = collect({19, 20, 4});
    EXPECT_EQ(slots[kCm64SlotMt32Control], roms->rows[18]);
    EXPECT_EQ(cm64_choose_model(slots), Cm64Model::Mt32);
}

TEST_F(Cm64RomSetTest, WholePcmRomStaysWhenItsHalvesAreAlsoOffered) {
    cm64_kit::ScopedDigests seam(*roms);
    Cm64RomSet* set = cm64_rom_set_create();
    // The halves, rows 2 and 3, go in before the whole image of row 4, so the set holds both forms
    // when the take begins.
    for (size_t row : {2, 3, 4}) {
        std::vector<uint8_t> copy = roms->rows[row];
        cm64_rom_set_add(set, copy);
    }
    EXPECT_EQ(set->kept_rows[kCm64SlotCm32lPcm], 4u);
    const Cm64SlotImages slots = cm64_rom_set_take(*set);
    EXPECT_EQ(slots[kCm64SlotCm32lPcm], roms->rows[4]);
    // Pair 1 holds the PCM halves; the take clears them although the whole image made them
    // unnecessary.
    EXPECT_TRUE(set->halves[1][0].empty());
    cm64_rom_set_destroy(set);
}

TEST_F(Cm64RomSetTest, OneMiBFileKnownOnlyByItsHalvesIsJoinedAtTakeTime) {
    // The whole digest is unknown; its halves are rows 2 and 3.
    cm64_kit::ScopedDigests seam(*roms, 1u << 4);
    // Bit 4 withholds the digest of the whole file, so the insert has to look at its two halves
    // and reports one bit for each.
    Cm64RomSet* set = cm64_rom_set_create();
    std::vector<uint8_t> file = roms->rows[4];
    EXPECT_EQ(cm64_rom_set_insert(*set, file), cm64_half_bit(1, 0) | cm64_half_bit(1, 1));
    EXPECT_EQ(file.size(), kCm64MaxRomFile) << "halves are stored as copies";
    EXPECT_TRUE(set->images[kCm64SlotCm32lPcm].empty());
    // The join yields the bytes of row 4, but with that digest withheld the result is not
    // recognised and the slot stays empty.
    const Cm64SlotImages slots = cm64_rom_set_take(*set);
    EXPECT_TRUE(slots[kCm64SlotCm32lPcm].empty()) << "the joined image is not the row-4 image";
    cm64_rom_set_destroy(set);
}

// Two joins in sequence: rows 9 and 10 make the image of row 2, which then joins row 3 to make row
// 4. The smaller join has to come first.
TEST_F(Cm64RomSetTest, HalvesJoinedFromTwoFilesFillThePcmSlot) {
    const Cm64SlotImages slots = collect({0, 9, 10, 3});
    EXPECT_EQ(slots[kCm64SlotCm32lPcm], roms->rows[4]);
    EXPECT_EQ(cm64_choose_model(slots), Cm64Model::Cm32l);
}

// The first half of the CM-32L PCM ROM is the MT-32 PCM ROM, so either row 4 or row 2 alone fills
// the MT-32 slot.
TEST_F(Cm64RomSetTest, Mt32PcmRomIsDerivedFromTheCm32lPcmRom) {
    const Cm64SlotImages slots = collect({12, 4});
    EXPECT_EQ(slots[kCm64SlotMt32Pcm], roms->rows[2]);
    EXPECT_EQ(cm64_choose_model(slots), Cm64Model::Mt32);
    const Cm64SlotImages fromHalf = collect({12, 2});
    EXPECT_EQ(fromHalf[kCm64SlotMt32Pcm], roms->rows[2]);
}

TEST_F(Cm64RomSetTest, ModelChoice) {
    struct Case {
        std::vector<size_t> rows;
        Cm64Model model;
    };
    // A CM-32L needs its control and PCM ROMs but no reverb ROM, and is preferred when an MT-32
    // control ROM is there too. A control ROM without PCM gives no model, and neither do the
    // CM-32P ROMs without the CM-32L control ROM.
    const Case cases[] = {
        {{0, 1, 2, 3, 4, 5, 6, 7, 8}, Cm64Model::Cm64},
        {{0, 4}, Cm64Model::Cm32l},
        {{0, 4, 12}, Cm64Model::Cm32l},
        {{21, 4}, Cm64Model::Mt32},
        {{21}, Cm64Model::None},
        {{1, 4, 5, 6, 7, 8}, Cm64Model::None},
    };
    for (const Case& c : cases) {
        cm64_kit::ScopedDigests seam(*roms);
        Cm64RomSet* set = cm64_rom_set_create();
        for (size_t row : c.rows) {
            std::vector<uint8_t> copy = roms->rows[row];
            cm64_rom_set_add(set, copy);
        }
        const Cm64SlotImages slots = cm64_rom_set_take(*set);
        cm64_rom_set_destroy(set);
        EXPECT_EQ(cm64_choose_model(slots), c.model) << ::testing::PrintToString(c.rows);
    }
}

TEST_F(Cm64RomSetTest, StatusNotes) {
    EXPECT_EQ(note({21, 4}), "MT-32 control v1.04, reverb none");
    // Row 11 is the reverb ROM of the MT-32 itself; the next case borrows the one of the CM-32L,
    // row 1.
    EXPECT_EQ(note({12, 4, 11}), "MT-32 control v1.07, reverb MT-32 ROM");
    EXPECT_EQ(note({24, 4, 1}), std::string("MT-32 control ") + "later revision" + ", reverb CM-32L ROM");
    EXPECT_EQ(note({0, 4, 15}), "CM-32L and MT-32 ROMs both found: CM-32L used");
    // A plain CM-32L and a complete CM-64 have nothing to explain, so the note is empty.
    EXPECT_EQ(note({0, 4, 1}), "");
    EXPECT_EQ(note({0, 1, 4, 5, 6, 7, 8}), "");
    EXPECT_EQ(note({1, 4, 5, 6, 7, 8}), "CM-32P ROMs found but not a CM-64: CM-32L control ROM (64 KiB) not found");
    // Rows 6 and 8 are both absent, yet the note names just the first, ic18.
    EXPECT_EQ(note({0, 1, 4, 5, 7}), "CM-32P ROMs found but not a CM-64: CM-32P wave ROM ic18 (512 KiB) not found");
}

TEST_F(Cm64RomSetTest, MissingRomsTextListsEverySlotOfTheCm64) {
    // Rows 1 and 6 supply the reverb ROM and ic18, so five lines remain.
    const Cm64SlotImages slots = collect({1, 6});
    EXPECT_EQ(cm64_missing_roms_text(slots),
              "CM-32L control ROM (64 KiB) not found\n"
              "CM-32L PCM ROM (1 MiB, or ic9 + ic8 at 512 KiB each) not found\n"
              "CM-32P program ROM (64 KiB) not found\n"
              "CM-32P wave ROM ic19 (512 KiB) not found\n"
              "CM-32P wave ROM ic20 (512 KiB) not found\n");
}

TEST_F(Cm64RomSetTest, TakeLeavesTheSetEmpty) {
    cm64_kit::ScopedDigests seam(*roms);
    Cm64RomSet* set = cm64_rom_set_create();
    // Rows 13 and 9 are halves without their partners: the take cannot use them but must still
    // drop them.
    for (size_t row : {0, 13, 9}) {
        std::vector<uint8_t> copy = roms->rows[row];
        cm64_rom_set_add(set, copy);
    }
    cm64_rom_set_take(*set);
    for (const auto& image : set->images) EXPECT_TRUE(image.empty());
    for (const auto& pair : set->halves) EXPECT_TRUE(pair[0].empty() && pair[1].empty());
    cm64_rom_set_destroy(set);
}

class Cm64PresenceTest : public Cm64RomSetTest {};

TEST_F(Cm64PresenceTest, PredictionFollowsTheJoinRules) {
    struct Case {
        uint32_t mask;
        Cm64Model model;
    };
    const uint32_t g0 = cm64_half_bit(0, 0) | cm64_half_bit(0, 1);
    // Slot 7 is the MT-32 control ROM and slot 8 its PCM ROM; 0x7F sets slots 0 to 6, a full
    // CM-64. In the third case pair 0 joins into the first half of pair 1, which completes the
    // CM-32L PCM ROM. A lone half counts for nothing.
    const Case cases[] = {
        {g0 | cm64_slot_bit(7), Cm64Model::Mt32},
        {cm64_half_bit(0, 0) | cm64_slot_bit(7), Cm64Model::None},
        {g0 | cm64_half_bit(1, 1) | cm64_slot_bit(0), Cm64Model::Cm32l},
        {cm64_half_bit(4, 0) | cm64_half_bit(4, 1) | cm64_slot_bit(1), Cm64Model::Mt32},
        {cm64_half_bit(6, 1) | cm64_slot_bit(1), Cm64Model::None},
        {0x7F, Cm64Model::Cm64},
        {cm64_slot_bit(7) | cm64_slot_bit(8), Cm64Model::Mt32},
    };
    for (const Case& c : cases) EXPECT_EQ(cm64_predict_model(c.mask), c.model) << std::hex << c.mask;
}

TEST_F(Cm64PresenceTest, FolderScanSetsTheBitsOfWholeImagesAndHalves) {
    cm64_kit::ScopedDigests seam(*roms, 1u << 4);
    // The presence mask is shared by the whole process, so bits from an earlier scan would spoil
    // the comparison below.
    cm64_clear_rom_presence();
    EXPECT_TRUE(cm64_note_rom_file(roms->rows[0]));
    EXPECT_TRUE(cm64_note_rom_file(roms->rows[4]));  // known only by its halves
    EXPECT_TRUE(cm64_note_rom_file(roms->rows[23]));
    EXPECT_FALSE(cm64_note_rom_file(cm64_kit::random_image(300, 1)));
    EXPECT_FALSE(cm64_note_rom_file({}));
    EXPECT_EQ(cm64_rom_presence(), cm64_slot_bit(0) | cm64_half_bit(1, 0) | cm64_half_bit(1, 1) | cm64_half_bit(5, 1));
    EXPECT_EQ(cm64_predict_model(cm64_rom_presence()), Cm64Model::Cm32l);
    cm64_clear_rom_presence();
    EXPECT_EQ(cm64_rom_presence(), 0u);
}

TEST_F(Cm64PresenceTest, RomsAndPcmHalvesAreNeverCards) {
    const std::vector<uint8_t> card = cm64_kit::random_image(256 * 1024, 77);
    std::vector<uint8_t> withPcmFirstHalf = roms->rows[2];
    withPcmFirstHalf.resize(kCm64MaxRomFile, 0);
    // A ROM image registered as a card too is still a ROM.
    cm64_kit::ScopedDigests seam(*roms, 0, {card, roms->rows[0]});
    EXPECT_TRUE(cm64_is_pcm_card(card));
    EXPECT_FALSE(cm64_is_pcm_card(roms->rows[0]));
    EXPECT_FALSE(cm64_is_pcm_card(withPcmFirstHalf));
    // Same size as the card but other bytes: the digest decides, not the length.
    EXPECT_FALSE(cm64_is_pcm_card(cm64_kit::random_image(256 * 1024, 78)));
}

}  // namespace
