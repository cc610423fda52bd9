// The top screen's voice browser and A/D presets, through the panel's VALUE keys: the voices each field walks to
// over a synthetic program ROM's voice maps and kit names, the GS kit list, and the messages a preset sends.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "synth/mu2000/engine/native_engine.hpp"
#include "synth/mu2000/panel/voice_browser.hpp"
#include "synth/mu2000/tests/kit/panel_rig.hpp"

namespace smu2000 {
namespace {

using K = panel_key;
using bytes = std::vector<uint8_t>;

// Voice-map offsets of the synthetic program ROM: the bank map of MSB 0 names its per-LSB tables (one for each
// setting of the voice-map switch), whose LSB 5 entry names bank 7; bank 7's voice pointer of program 20 points past the bank-0 voices.
constexpr std::array<uint32_t, 2> per_lsb_banks = {2636240, 2636368};
constexpr uint32_t voice_pointers = 2522960;
constexpr int32_t own_lsb = 5;
constexpr int32_t own_program = 20;
// Kit names: the MSB 127 entry of program 5 points at a name record of its own.
constexpr uint32_t kit_entries_127 = 2727884;
constexpr uint32_t kit_names_127 = 2727360;
constexpr int32_t named_kit_program = 5;
// The A/D presets' records: the anchors of global presets 0 and 39 (category 3 of A/D part 2).
constexpr uint32_t preset_0 = 1958502;
// Presets lie 80 bytes apart, which puts this anchor at 1961622. The fields are found by offsets
// on both sides of the anchor.
constexpr uint32_t preset_39 = 1958502 + 80 * 39;

struct selection {
    int msb, lsb, program;
    bool operator==(const selection&) const = default;
};

// Lets a failed comparison print the selection as numbers; it has to be in the namespace of the
// type for the test library to find it.
std::ostream& operator<<(std::ostream& out, const selection& s) {
    return out << "(" << s.msb << ", " << s.lsb << ", " << s.program << ")";
}

// Presses VALUE keys on a panel over a synthetic program ROM and checks which voice, kit or A/D
// preset each press reaches. The constructor writes the voice maps, a kit name and two preset
// records first and builds the rig on top. The tests then place a selection, walk one field of the
// top screen, and compare the selections reached or the SysEx bodies the recorder caught. For
// normal parts field 0 is the program, 1 the bank and 2 the variation; for A/D parts 0 is the
// preset and 1 the category.
class VoiceBrowser : public ::testing::Test {
protected:
    VoiceBrowser() {
        native_fx::testing::synthetic_program_rom& rom = roms_.program();
        // Both tables get the entry, so the bank is found at either setting of the voice-map
        // switch.
        for (uint32_t table : per_lsb_banks) rom.put_u8(table + own_lsb, 7);
        // A bank takes 512 bytes of pointers, four for each program: bank 7, program 20 is at
        // 2522960 + 3584 + 80 = 2526624.
        rom.put_u32(voice_pointers + 7 * 512 + own_program * 4, 0x100);
        rom.put_u8(kit_entries_127 + named_kit_program, 1);
        // Entry value 1 goes with the name 12 bytes into the table. Eight characters are copied,
        // without the closing zero of the literal.
        for (uint32_t i = 0; i < 8; ++i) rom.put_u8(kit_names_127 + 12 + i, uint8_t("ROOM KIT"[i]));
        for (uint32_t at : {preset_0, preset_39}) {
            rom.put_u8(at - 12, 90);
            // 255 in the pan byte is not sent as it stands: the expected messages carry 127 for
            // A/D part 2 and 1 for part 1.
            rom.put_u8(at - 10, 255);
            rom.put_u8(at - 9, 40);
            rom.put_u8(at - 8, 30);
        }
        rom.put_u8(preset_0 + 8, 1);
        // Two bytes of effect type, then five parameters, where 255 means that nothing is sent.
        // Parameters 1, 3 and 5 therefore go out at 0x42, 0x46 and 0x4A, and 0x44 and 0x48 are
        // left out.
        const std::array<uint8_t, 7> variation = {0x05, 0x00, 10, 255, 30, 255, 50};
        for (uint32_t i = 0; i < variation.size(); ++i) rom.put_u8(preset_0 - 7 + i, variation[i]);
        rig_ = std::make_unique<testing::panel_rig>(roms_);
        // Attached once the rig stands, so the recorder holds nothing from its construction.
        engine().internal_sysex_probe = &recorder_;
    }
    void keys(std::initializer_list<K> ks) {
        for (K k : ks) panel().press_key(engine(), k);
    }
    // Writes the part bytes directly, so placing a starting point sends no message through the
    // panel.
    void select(int part, int msb, int lsb, int program) {
        panel().selected_part = part;
        engine().params.parts[size_t(part)].bytes[part_byte::bank_msb] = uint8_t(msb);
        engine().params.parts[size_t(part)].bytes[part_byte::bank_lsb] = uint8_t(lsb);
        engine().params.parts[size_t(part)].bytes[part_byte::program] = uint8_t(program);
    }
    selection selected() {
        const part_params& p = engine().params.parts[size_t(panel().selected_part)];
        return {p.bytes[part_byte::bank_msb], p.bytes[part_byte::bank_lsb], p.bytes[part_byte::program]};
    }
    // The selections that repeated steps of one field reach, until a step sends nothing.
    std::vector<selection> walk(uint8_t field, K key, int limit = 300) {
        panel().top_cursor = field;
        std::vector<selection> seen;
        for (int i = 0; i < limit; ++i) {
            recorder_.bodies.clear();
            keys({key});
            if (recorder_.bodies.empty()) break;
            seen.push_back(selected());
        }
        return seen;
    }
    // Reads the same ROM bytes through a view made with the shipped dump values; the voice maps
    // then no longer add banks to the walk.
    void without_rom_variant() { engine().view = rom_view(engine().program_rom, native_fx::shipped_dump_only_values); }
    native_panel& panel() { return rig_->panel(); }
    native_engine& engine() { return rig_->engine(); }

    testing::synthetic_rom_set roms_;
    std::unique_ptr<testing::panel_rig> rig_;
    testing::sysex_recorder recorder_;
};

TEST_F(VoiceBrowser, TheBankFieldBelowTheFirstBankSendsNothing) {
    select(0, 0, 0, own_program);
    EXPECT_TRUE(walk(1, K::value_down).empty());
}

TEST_F(VoiceBrowser, TheBankFieldFindsTheVoicesTheMapsHold) {
    select(0, 0, 0, own_program);
    const std::vector<selection> seen = walk(1, K::value_up);
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen[0], (selection{0, own_lsb, own_program})) << "a bank of its own for this program";
    EXPECT_EQ(seen[1], (selection{0, 126, own_program}));

    // Only the pointer of program 20 was written in bank 7, so for program 21 the walk passes LSB
    // 5 by.
    select(0, 0, 0, own_program + 1);
    EXPECT_EQ(walk(1, K::value_up).front(), (selection{0, 126, own_program + 1})) << "another program has none";
}

TEST_F(VoiceBrowser, WithoutTheRomVariantTheBankFieldFindsOnlyTheFixedBanks) {
    without_rom_variant();
    select(0, 0, 0, own_program);
    // Two banks under MSB 0, thirteen under 48 and one each under 64 and 121 make 17 steps, well
    // below the limit, so the walk ends because a press sends nothing.
    std::vector<selection> expected = {{0, 126, own_program}, {0, 127, own_program}};
    for (int lsb : {0, 8, 16, 24, 48, 56, 64, 72, 80, 88, 96, 104, 120}) expected.push_back({48, lsb, own_program});
    expected.push_back({64, 0, own_program});
    expected.push_back({121, 0, own_program});
    EXPECT_EQ(walk(1, K::value_up), expected);
}

TEST_F(VoiceBrowser, TheVoiceVariationFieldWrapsTheProgramInItsGroupOfEight) {
    // Program 7 is the last of the group 0 to 7, and LSB 127 is the last bank under MSB 0.
    select(0, 0, 127, 7);
    const std::vector<selection> up = walk(2, K::value_up, 2);
    EXPECT_EQ(up, (std::vector<selection>{{121, 0, 7}, {0, 0, 0}}))
        << "past MSBs 48 and 64 to the variations, then program 0 of the group";
    // Starts at (0, 0, 0), where the second step up left the part.
    const std::vector<selection> down = walk(2, K::value_down, 1);
    EXPECT_EQ(down, (std::vector<selection>{{121, 0, 7}})) << "down from the first voice: the group's last program";
}

TEST_F(VoiceBrowser, AGsDrumPartStepsThroughTheKitListAndStaysOnTheLast) {
    engine().params.system.xg_mode = 0;
    select(0, 0, 0, 56);
    // Mode 1 makes the part a drum part, and with xg_mode at 0 the program field then follows the
    // GS kit list.
    engine().params.parts[0].bytes[part_byte::part_mode] = 1;
    EXPECT_EQ(walk(0, K::value_up, 1), (std::vector<selection>{{0, 0, 127}}));
    // A press that sent nothing would give an empty walk, so the one entry proves that 127 goes
    // out again.
    EXPECT_EQ(walk(0, K::value_up, 1), (std::vector<selection>{{0, 0, 127}})) << "127 stays and is sent again";
    select(0, 0, 0, 3);
    // Program 3 is not in the list, so the step counts from kit 0 and reaches the next one, 8.
    EXPECT_EQ(walk(0, K::value_up, 1), (std::vector<selection>{{0, 0, 8}})) << "an unlisted program counts as the first";
}

TEST_F(VoiceBrowser, AnXgDrumPartStepsThroughTheNamedKitsThenTheGsKits) {
    select(0, 127, 0, 0);
    engine().params.parts[0].bytes[part_byte::part_mode] = 1;
    // Only program 5 has a name under MSB 127, so one press passes 1 to 4 and the next goes on to
    // MSB 120.
    std::vector<selection> expected = {{127, 0, named_kit_program}};
    for (int program : {0, 8, 16, 24, 25, 32, 40, 48, 56}) expected.push_back({120, 0, program});
    EXPECT_EQ(walk(0, K::value_up), expected);
    // The index is not the place in the walk: program 0 comes first there but has index 8, and 56
    // comes last with 7.
    EXPECT_EQ(gs_drum_kit_index(0), 8);
    EXPECT_EQ(gs_drum_kit_index(56), 7);
    EXPECT_EQ(gs_drum_kit_index(127), -1) << "the last kit of the GS list is not one of MSB 120's";
}

TEST_F(VoiceBrowser, AdPartTwoStopsAtItsLastPresetAndCategory) {
    panel().selected_part = first_ad_part + 1;
    panel().top_cursor = 0;
    // Ten presses are more than there are presets, so the surplus ones must leave the preset at 4.
    for (int i = 0; i < 10; ++i) keys({K::value_up});
    EXPECT_EQ(panel().ad_preset[1], 4);
    panel().top_cursor = 1;
    recorder_.bodies.clear();
    // Three of the ten presses change the category, from 0 to 3; the other seven must send
    // nothing, which the count of 12 below confirms.
    for (int i = 0; i < 10; ++i) keys({K::value_up});
    EXPECT_EQ(panel().ad_category[1], 3);
    EXPECT_EQ(panel().ad_preset[1], 0) << "a new category starts at its first preset";
    // The next line steps back four entries from the end, so fewer than four must stop the test
    // here.
    ASSERT_GE(recorder_.bodies.size(), 4u);
    const std::vector<bytes> last(recorder_.bodies.end() - 4, recorder_.bodies.end());
    EXPECT_EQ(last, (std::vector<bytes>{{0x43, 0x10, 0x4C, 0x10, 0x01, 0x0B, 90},
                                        {0x43, 0x10, 0x4C, 0x10, 0x01, 0x0E, 127},
                                        {0x43, 0x10, 0x4C, 0x10, 0x01, 0x13, 40},
                                        {0x43, 0x10, 0x4C, 0x10, 0x01, 0x12, 30}}))
        << "preset 0 of category 3: the levels, the default pan of A/D part 2";
    EXPECT_EQ(recorder_.bodies.size(), 12u) << "three category changes of four messages each";
}

TEST_F(VoiceBrowser, AdPartOnesPresetBringsItsVariationEffect) {
    recorder_.bodies.clear();
    panel().apply_ad_preset(engine(), 0);
    const std::vector<bytes> expected = {
        {0x43, 0x10, 0x4C, 0x10, 0x00, 0x0B, 90},
        {0x43, 0x10, 0x4C, 0x10, 0x00, 0x0E, 1},
        {0x43, 0x10, 0x4C, 0x10, 0x00, 0x13, 40},
        {0x43, 0x10, 0x4C, 0x10, 0x00, 0x12, 30},
        {0x43, 0x10, 0x4C, 0x02, 0x01, 0x40, 0x05, 0x00},
        {0x43, 0x10, 0x4C, 0x02, 0x01, 0x42, 0x00, 10},
        {0x43, 0x10, 0x4C, 0x02, 0x01, 0x46, 0x00, 30},
        {0x43, 0x10, 0x4C, 0x02, 0x01, 0x4A, 0x00, 50},
        {0x43, 0x10, 0x4C, 0x02, 0x01, 0x56, 0x40, 0x40, 0x00, 0x00, 0x00, 0x40},
        {0x43, 0x10, 0x4C, 0x03, 0x02, 0x0C, 0x7F},
        {0x43, 0x10, 0x4C, 0x03, 0x03, 0x0C, 0x7F},
    };
    EXPECT_EQ(recorder_.bodies, expected);
    // 0x5B is the sixth byte of the message that starts at 0x56, so the engine has stored the
    // preset's messages as well as passed them to the recorder.
    EXPECT_EQ(engine().params.effect1[0x5B], 64) << "the variation serves A/D part 1";
}

}  // namespace
}  // namespace smu2000
