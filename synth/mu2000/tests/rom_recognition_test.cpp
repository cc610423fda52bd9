// Recognition of the program ROM by its effect-type tables, the catalog it publishes and the version flag.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "synth/mu2000/engine/rom_recognition.hpp"
#include "synth/mu2000/tests/kit/synthetic_rom_set.hpp"

namespace smu2000 {
namespace {

using testing::effect_list;
using testing::synthetic_rom_set;

// Each case spoils one mark in an otherwise good image, and both the result and the slot must
// agree: a rejected image leaves the slot empty, an accepted one fills it.
TEST(ProgramRomRecognition, AcceptsTheMarksAndRejectsEachBrokenOne) {
    struct mark_case {
        const char* label;
        void (*spoil)(synthetic_rom_set&);
        bool accepted;
    };
    // The second spoiled name begins with "No Effect" and goes on for one more character, so a
    // comparison that stops after nine characters would wrongly accept it. The last two cases
    // change a single number, 0 to 1 and 0x40 to 0x41, and leave the names out of it.
    const mark_case cases[] = {
        {"intact", [](synthetic_rom_set&) {}, true},
        {"chorus name differs", [](synthetic_rom_set& r) { r.set_effect_type(effect_list::chorus, 0, "Hall", 0, 0); },
         false},
        {"variation name differs",
         [](synthetic_rom_set& r) { r.set_effect_type(effect_list::variation, 0, "No Effect.", 0, 0); }, false},
        {"first reverb type not 00 00",
         [](synthetic_rom_set& r) { r.set_effect_type(effect_list::reverb, 0, "No Effect", 0, 1); }, false},
        {"last variation MSB not 0x40",
         [](synthetic_rom_set& r) { r.set_effect_type(effect_list::variation, 117, "Last", 0x41, 0); }, false},
    };
    for (const mark_case& c : cases) {
        SCOPED_TRACE(c.label);
        // The image and the slot are new for each case. The intact case runs first, and a slot it
        // had filled would let every later image through, whatever was spoiled.
        synthetic_rom_set roms;
        c.spoil(roms);
        catalog_slot slot;
        EXPECT_EQ(recognise_program_rom(roms.program_bytes(), slot), c.accepted);
        EXPECT_EQ(slot.get() != nullptr, c.accepted);
    }
}

// Pins the shortest accepted length: 0x2AF19B bytes pass and one byte fewer fails. The same slot
// serves both tries, which works because the failed one leaves it empty.
TEST(ProgramRomRecognition, AnImageEndingBeforeTheNameTableIsRejected) {
    synthetic_rom_set roms;
    std::vector<uint8_t> bytes = roms.program_bytes();
    bytes.resize(0x2AF19B - 1);
    catalog_slot slot;
    EXPECT_FALSE(recognise_program_rom(bytes, slot));
    // The bytes are fetched again because growing the shortened vector back would put a zero where
    // the cut byte was.
    bytes = roms.program_bytes();
    bytes.resize(0x2AF19B);
    EXPECT_TRUE(recognise_program_rom(bytes, slot));
}

// Sixteen bytes of 0xAA could not pass by themselves, so the second success comes from the filled
// slot. The equal pointer shows that the catalog was not replaced, so pointers taken from the slot
// earlier still hold.
TEST(ProgramRomRecognition, AfterOneSuccessEveryImagePassesAndTheCatalogStays) {
    synthetic_rom_set roms;
    roms.set_effect_type(effect_list::reverb, 1, "Hall 1", 1, 0);
    catalog_slot slot;
    ASSERT_TRUE(recognise_program_rom(roms.program_bytes(), slot));
    const effect_type_catalog* first = slot.get();
    const std::vector<uint8_t> garbage(16, 0xAA);
    EXPECT_TRUE(recognise_program_rom(garbage, slot));
    EXPECT_EQ(slot.get(), first);
    EXPECT_STREQ(slot.get()->reverb[1].name, "Hall 1");
}

// Builds the catalog straight from the bytes, without the recognition step, and checks names of
// several lengths along with their two type numbers.
TEST(EffectTypeCatalog, CutsTrailingBlanksAndKeepsInnerSpaces) {
    synthetic_rom_set roms;
    roms.set_effect_type(effect_list::reverb, 3, "Room", 2, 17);
    // Written as raw bytes so that the padding is certainly zeros: the ten-byte name must end
    // after its sixth character.
    roms.set_effect_name_bytes(effect_list::chorus, 2, {'C', 'h', 'o', 'r', 'u', 's', 0, 0, 0, 0});
    roms.set_effect_type(effect_list::chorus, 4, "Cel este", 0x42, 8);
    roms.set_effect_type(effect_list::variation, 5, "", 5, 1);
    roms.set_effect_type(effect_list::variation, 6, "Ten Chars!", 6, 2);
    const auto catalog = build_effect_type_catalog(roms.program_bytes());
    EXPECT_STREQ(catalog->reverb[0].name, "No Effect");
    EXPECT_STREQ(catalog->reverb[3].name, "Room");
    EXPECT_EQ(catalog->reverb[3].msb, 2);
    EXPECT_EQ(catalog->reverb[3].lsb, 17);
    EXPECT_STREQ(catalog->chorus[2].name, "Chorus");
    EXPECT_STREQ(catalog->chorus[4].name, "Cel este");
    EXPECT_EQ(catalog->chorus[4].msb, 0x42);
    EXPECT_STREQ(catalog->variation[5].name, "");
    // Ten characters fill the whole field, so nothing is cut, and the catalog needs an eleventh
    // place for the terminator that this comparison reads up to.
    EXPECT_STREQ(catalog->variation[6].name, "Ten Chars!");
    EXPECT_EQ(catalog->variation[117].msb, 0x40);
    EXPECT_STREQ(catalog->variation[117].name, "Last");
    EXPECT_STREQ(catalog->reverb[18].name, "") << "an all-zero name";
}

// Starts from one matching image and breaks one condition at a time, so each false result has a
// single cause.
TEST(RomVariant, NeedsBothVersionValuesAndTheExactSize) {
    synthetic_rom_set roms;
    roms.program().put_u32(2100962, 0x12345678);
    roms.program().put_u16(1818480, 0x0102);
    // Taken after the two writes above, so that the known values describe the image as it now
    // stands; the other order would leave them out of step.
    const native_fx::dump_only_values known = roms.known_version_values();
    const auto view_of = [](std::vector<uint8_t> bytes, const native_fx::dump_only_values& values) {
        return rom_view(std::make_shared<const std::vector<uint8_t>>(std::move(bytes)), values).rom_variant();
    };
    EXPECT_TRUE(view_of(roms.program_bytes(), known));
    EXPECT_FALSE(view_of(roms.program_bytes(), native_fx::shipped_dump_only_values)) << "no values known";

    native_fx::dump_only_values other_word = known;
    other_word.program_version_word = uint16_t(*known.program_version_word + 1);
    EXPECT_FALSE(view_of(roms.program_bytes(), other_word)) << "FNV matches, the word differs";

    native_fx::dump_only_values other_check = known;
    // Flipping one bit gives a value sure to differ, while the version word still matches.
    other_check.program_version_check = *known.program_version_check ^ 1u;
    EXPECT_FALSE(view_of(roms.program_bytes(), other_check));

    std::vector<uint8_t> longer = roms.program_bytes();
    // A zero at the end moves none of the earlier bytes, so only the size can turn the result.
    longer.push_back(0);
    EXPECT_FALSE(view_of(longer, known));
    EXPECT_FALSE(rom_view(nullptr, known).rom_variant());
}

// Changes one byte in each field in turn. Two of the offsets lie inside their field, at +7 and +3,
// so a check that covered only the first bytes would miss them.
TEST(RomVariant, TheCheckCoversEachOfItsThreeFields) {
    for (uint32_t at : {2100962u + 7u, 2727360u, 2735596u + 3u}) {
        SCOPED_TRACE(at);
        synthetic_rom_set roms;
        // The known values must be taken before the byte is changed; taken afterwards they would
        // match the changed image and the flag would be true.
        const native_fx::dump_only_values known = roms.known_version_values();
        roms.program().put_u8(at, 0x5A);
        const rom_view view(std::make_shared<const std::vector<uint8_t>>(roms.program_bytes()), known);
        EXPECT_FALSE(view.rom_variant());
    }
}

}  // namespace
}  // namespace smu2000
