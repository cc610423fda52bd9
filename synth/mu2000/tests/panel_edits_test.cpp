// Edit-page values and the messages their edits send, driven through the panel's keys.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <span>
#include <vector>

#include "synth/mu2000/engine/native_engine.hpp"
#include "synth/mu2000/tests/kit/panel_rig.hpp"

namespace smu2000 {
namespace {

using K = panel_key;
using bytes = std::vector<uint8_t>;

// Keys go straight to the panel together with the engine, and the recorder stands at the engine's
// internal sysex probe, so a test can compare the bodies an edit sends with the value the item
// shows afterwards. Tests clear the recorder once a page is open, so that the bodies counted are
// those of the edit.
class PanelEdits : public ::testing::Test {
protected:
    PanelEdits() { rig_.engine().internal_sysex_probe = &recorder_; }
    void keys(std::initializer_list<K> ks) {
        for (K k : ks) panel().press_key(engine(), k);
    }
    void right(int n) {
        for (int i = 0; i < n; ++i) keys({K::cursor_right});
    }
    // The part menu's item, opened.
    void open_part_page(int item) {
        // The part menu opens with its cursor on item 0, so n steps right put it on item n.
        keys({K::part_menu});
        right(item);
        keys({K::enter});
    }
    native_panel& panel() { return rig_.panel(); }
    native_engine& engine() { return rig_.engine(); }

    // Members are constructed in declaration order, and the rig is built from these ROMs, so they
    // have to come first.
    testing::synthetic_rom_set roms_;
    testing::panel_rig rig_{roms_};
    testing::sysex_recorder recorder_;
};

// Bytes 0x09 and 0x0A hold one nibble each, the high one first: 04 00 reads as 4 * 16 + 0 = 64.
// One step up makes 65, or 0x41, which goes out as 04 01 in one message from address 08 05 09.
TEST_F(PanelEdits, DetuneReadsItsTwoBytesAsOneAndSendsThemSplit) {
    for (int i = 0; i < 5; ++i) keys({K::part_up});
    engine().params.parts[5].bytes[0x09] = 0x04;
    engine().params.parts[5].bytes[0x0A] = 0x00;
    open_part_page(4);
    right(1);
    ASSERT_EQ(panel().edit_page, 4);
    EXPECT_EQ(panel().item_value(engine()), 64);
    recorder_.bodies.clear();
    keys({K::value_up});
    ASSERT_EQ(recorder_.bodies.size(), 1u);
    EXPECT_EQ(recorder_.bodies[0], (bytes{0x43, 0x10, 0x4C, 0x08, 0x05, 0x09, 0x04, 0x01}));
    EXPECT_EQ(panel().item_value(engine()), 65) << "the engine took it";
}

// Part mode 1 leaves the drum page without a setup to edit, while mode 2 selects setup 1 in the
// address view test below. The refused edit also eats the next key, so leaving the page takes two
// EXITs.
TEST_F(PanelEdits, TheDrumPageOfANormalPartSendsNothingAndSwallowsTheNextKey) {
    engine().params.parts[0].bytes[part_byte::part_mode] = 1;
    open_part_page(2);
    ASSERT_EQ(panel().edit_page, 5);
    recorder_.bodies.clear();
    keys({K::value_up});
    EXPECT_TRUE(recorder_.bodies.empty());
    keys({K::exit});
    EXPECT_EQ(panel().mode, 2) << "the key after it is swallowed";
    keys({K::exit});
    EXPECT_EQ(panel().mode, 1);
}

// The nibbles run from the highest to the lowest, so 0 7 F F is 0x7FF, or 2047. That is the item's
// maximum, and a step up from there still sends the unchanged value, unlike the EQ type at its
// limit.
TEST_F(PanelEdits, TheMasterTuneAtItsTopResendsItsFourNibbles) {
    engine().params.system.master_tune = {0x07, 0x0F, 0x0F, 0x0F};
    keys({K::utility_menu, K::enter});
    ASSERT_EQ(panel().edit_page, 6);
    // Reading does not clamp: 0x7FFF lies far above the maximum of 2047 and is shown as it is.
    EXPECT_EQ(panel().item_value(engine()), 0x7FFF) << "nibbles 7 F F F";
    engine().params.system.master_tune = {0x00, 0x07, 0x0F, 0x0F};
    EXPECT_EQ(panel().item_value(engine()), 2047);
    recorder_.bodies.clear();
    keys({K::value_up});
    ASSERT_EQ(recorder_.bodies.size(), 1u);
    EXPECT_EQ(recorder_.bodies[0], (bytes{0x43, 0x10, 0x4C, 0x00, 0x00, 0x00, 0x00, 0x07, 0x0F, 0x0F}));
    EXPECT_EQ(panel().item_value(engine()), 2047);
}

TEST_F(PanelEdits, EqGainsStopAtTheirTopAndTheSameTypeSendsNothing) {
    keys({K::eq});
    ASSERT_EQ(panel().edit_page, 12);
    recorder_.bodies.clear();
    keys({K::value_down});
    EXPECT_TRUE(recorder_.bodies.empty()) << "type 0 stepped down stays 0";
    keys({K::cursor_right, K::cursor_right});
    // Two steps right of the type is the gain of the second band, index 1. At 76 it stays put but
    // is still sent.
    engine().eq_settings.bands[1].gain = 76;
    keys({K::value_up});
    ASSERT_EQ(recorder_.bodies.size(), 1u);
    EXPECT_EQ(recorder_.bodies[0], (bytes{0x43, 0x10, 0x4C, 0x02, 0x40, 0x05, 76}));
    EXPECT_EQ(panel().item_value(engine()), 76);
    keys({K::cursor_left, K::cursor_left, K::value_up});
    ASSERT_EQ(recorder_.bodies.size(), 2u);
    // The 26 bytes are 3 of header, 3 of address and 20 of data.
    EXPECT_EQ(recorder_.bodies[1].size(), 26u) << "EQ type 1: its 20-byte preset from 02 40 01";
    EXPECT_EQ(engine().eq_settings.type, 1);
}

TEST_F(PanelEdits, UtilitySettingsChangeThePanelAndTheEngine) {
    keys({K::utility_menu, K::enter});
    // The item's position on the page is also its index in the settings, hence 11 in both places.
    right(11);  // receive SysEx
    keys({K::value_down});
    EXPECT_EQ(panel().settings[11], 0);
    EXPECT_FALSE(engine().receive_sysex);
    keys({K::value_down});
    EXPECT_EQ(panel().settings[11], 0) << "held at its minimum";
}

// Each edit's message, and the address view over the same item afterwards: the same address with the value set.
TEST_F(PanelEdits, TheAddressViewShowsTheMessageEachEditSends) {
    struct preview_case {
        const char* what;
        std::function<void()> open;
    };
    const std::vector<preview_case> cases = {
        {"part volume", [&] {
             open_part_page(0);
             right(1);
         }},
        {"detune", [&] {
             open_part_page(4);
             right(1);
         }},
        {"drum level of setup 1", [&] {
             // Without a drum setup behind the part the value key would send nothing, and the
             // check for one body would fail.
             engine().params.parts[0].bytes[part_byte::part_mode] = 2;
             open_part_page(2);
         }},
        {"master tune", [&] { keys({K::utility_menu, K::enter}); }},
        {"EQ gain of band 2", [&] { keys({K::eq, K::cursor_right, K::cursor_right}); }},
    };
    for (const preview_case& c : cases) {
        SCOPED_TRACE(c.what);
        // TOP leaves the edit page of the case before, so that each case opens its page from the
        // top screen.
        keys({K::top});
        c.open();
        recorder_.bodies.clear();
        keys({K::value_down});
        ASSERT_EQ(recorder_.bodies.size(), 1u);
        // The view is switched on for the snapshot alone, so the next case's keys meet the
        // ordinary pages.
        panel().address_view = 1;
        const std::array<uint8_t, 10> p = rig_.snapshot().sysex_preview;
        panel().address_view = 0;
        // The preview holds the address in bytes 0 to 2, the data from byte 3 and the data count
        // in byte 7. It has no header, which is put in front here. Master tune has four data bytes
        // and so fills bytes 3 to 6.
        bytes shown = {0x43, 0x10, 0x4C, p[0], p[1], p[2]};
        shown.insert(shown.end(), p.begin() + 3, p.begin() + 3 + p[7]);
        EXPECT_EQ(shown, recorder_.bodies[0]);
        EXPECT_EQ(p[8], 0) << "no performance address";
    }
}

}  // namespace
}  // namespace smu2000
