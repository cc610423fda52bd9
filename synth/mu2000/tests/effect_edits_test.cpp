// The effect pages' items driven through the panel's keys: the type lists, the parameters and the extras, and the
// address view showing the message that each edit sends.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "synth/mu2000/engine/native_engine.hpp"
#include "synth/mu2000/tests/kit/panel_rig.hpp"

namespace smu2000 {
namespace {

using K = panel_key;
using bytes = std::vector<uint8_t>;

// A descriptor begins with the parameter's number and ends with its highest value.
constexpr std::array<native_fx::effect_param_descriptor, 2> two_params = {{{1, 0, 0, 127}, {2, 0, 0, 127}}};
constexpr std::array<native_fx::effect_param_descriptor, 16> sixteen_params = {{
    {1, 0, 0, 127},  {2, 0, 0, 127},  {3, 0, 0, 127},  {4, 0, 0, 127},  {5, 0, 0, 127},  {6, 0, 0, 127},
    {7, 0, 0, 127},  {8, 0, 0, 127},  {9, 0, 0, 127},  {10, 0, 0, 127}, {11, 0, 0, 127}, {12, 0, 0, 127},
    {13, 0, 0, 127}, {14, 0, 0, 127}, {15, 0, 0, 127}, {16, 0, 0, 127},
}};
// A maximum of 2000 does not fit in one 7-bit data byte, which is why this parameter's group is
// flagged as two-byte.
constexpr std::array<native_fx::effect_param_descriptor, 1> wide_param = {{{1, 0, 0, 2000}}};

// Reverb hall 1 (01 00), chorus 1 (41 00), variation delay (05 00) with one-byte parameters and the insertion's
// distortion (49 00) with two-byte ones.
constexpr std::array<native_fx::effect_param_group, 1> reverb_groups = {{{two_params, {0x0100}, false}}};
constexpr std::array<native_fx::effect_param_group, 1> chorus_groups = {{{sixteen_params, {0x4100}, false}}};
// The insertion page draws on these groups too, so the distortion belongs here although only
// insertion tests select it.
constexpr std::array<native_fx::effect_param_group, 2> variation_groups = {{
    {two_params, {0x0500}, false},
    {wide_param, {0x4900}, true},
}};

// Variation list entries that the insertion page walks: the first two and the last two are told apart.
constexpr std::array<std::array<uint8_t, 2>, 4> listed_types = {{{0x05, 0x00}, {0x49, 0x00}, {0x42, 0x00}, {0x43, 0x00}}};

// The same reference is handed back so that the call can sit in rig_'s initialiser, which puts the
// lists into the ROM before the rig is built from it.
testing::synthetic_rom_set& with_effect_lists(testing::synthetic_rom_set& roms) {
    roms.set_effect_type(testing::effect_list::variation, 0, "DELAY LCR", 0x05, 0x00);
    roms.set_effect_type(testing::effect_list::variation, 1, "DISTORTION", 0x49, 0x00);
    // Entries 116 and 117 are the last two of the variation list. The insertion page treats its
    // ends specially, so these and the first two are the ones given names.
    roms.set_effect_type(testing::effect_list::variation, 116, "CHORUS 3", 0x42, 0x00);
    roms.set_effect_type(testing::effect_list::variation, 117, "CELESTE 1", 0x43, 0x00);
    roms.set_effect_type(testing::effect_list::reverb, 0, "HALL 1", 0x01, 0x00);
    roms.set_effect_type(testing::effect_list::reverb, 1, "HALL 2", 0x01, 0x01);
    return roms;
}

class EffectEdits : public ::testing::Test {
protected:
    EffectEdits() {
        engine().internal_sysex_probe = &recorder_;
        engine().dump_values.reverb_param_groups = reverb_groups;
        engine().dump_values.chorus_param_groups = chorus_groups;
        engine().dump_values.variation_param_groups = variation_groups;
        // The fixture owns the catalogue and the view gets only a plain pointer, so catalog_ must
        // stay in place while the panel is in use.
        catalog_ = build_effect_type_catalog(*engine().program_rom);
        engine().view.set_catalog(catalog_.get());
    }
    void keys(std::initializer_list<K> ks) {
        for (K k : ks) panel().press_key(engine(), k);
    }
    void repeat(K k, int n) {
        for (int i = 0; i < n; ++i) keys({k});
    }
    // Effect menu item 0-2 (reverb, chorus, variation) or 3 (insertion 1).
    void open_effect(int item) {
        keys({K::effect_menu});
        // Going left more often than there are items parks the cursor on item 0, so the steps to
        // the right that follow count from a known place.
        repeat(K::cursor_left, 5);  // the menu keeps its cursor too
        repeat(K::cursor_right, item);
        keys({K::enter});
        // The insertion item opens one level deeper than the others and needs a second enter to
        // reach its page.
        if (item == 3) keys({K::enter});
        repeat(K::cursor_left, 20);  // the page keeps the cursor on the last effect page's parameter
    }
    void xg(uint8_t high, uint8_t mid, uint8_t low, std::initializer_list<uint8_t> data) {
        // The body has no F0 or F7. After the three header bytes come the three address bytes and
        // then the data.
        bytes body = {0x43, 0x10, 0x4C, high, mid, low};
        body.insert(body.end(), data.begin(), data.end());
        engine().send_internal_sysex(body);
    }
    // The one message that a key sends.
    bytes sent_by(K key) {
        // Messages from the set-up or from earlier keys are dropped first, so the count below
        // covers this key alone.
        recorder_.bodies.clear();
        keys({key});
        // No message, or more than one, gives an empty body, which fails any comparison with an
        // expected message.
        return recorder_.bodies.size() == 1 ? recorder_.bodies[0] : bytes{};
    }
    // The message the address view shows, as the body it stands for.
    bytes preview_body() {
        // The view is on only while the snapshot is taken, so the keys pressed afterwards act on
        // the normal page.
        panel().address_view = 1;
        const panel_snapshot s = rig_.snapshot();
        panel().address_view = 0;
        const std::array<uint8_t, 10>& p = s.sysex_preview;
        bytes body = {0x43, 0x10, 0x4C, p[0], p[1], p[2]};
        // The preview holds the address in bytes 0-2, the data from byte 3 and the data count in
        // byte 7. The count is capped at 4 so that the copy stops before the count byte itself.
        body.insert(body.end(), p.begin() + 3, p.begin() + 3 + std::min<int>(p[7], 4));
        return body;
    }
    native_panel& panel() { return rig_.panel(); }
    native_engine& engine() { return rig_.engine(); }

    // Must stay declared before rig_, whose initialiser fills it and builds the engine from it.
    testing::synthetic_rom_set roms_;
    testing::panel_rig rig_{with_effect_lists(roms_)};
    testing::sysex_recorder recorder_;
    std::unique_ptr<effect_type_catalog> catalog_;
};

// The page's order is 117, 1, 2 and so on up to 116. Entry 0 can be set by a message but cannot be
// reached with the keys, and at either end a further step sends the same type again.
TEST_F(EffectEdits, TheInsertionTypeListStartsWithItsLastEntryAndNeverReachesItsFirst) {
    xg(3, 0, 0, {0x05, 0x00});
    open_effect(3);
    ASSERT_EQ(panel().edit_page, 11);
    ASSERT_EQ(panel().item_value(engine()), 0) << "the first entry of the list";
    EXPECT_EQ(sent_by(K::value_down), (bytes{0x43, 0x10, 0x4C, 0x03, 0x00, 0x00, 0x43, 0x00})) << "the last entry";
    EXPECT_EQ(panel().item_value(engine()), 117);
    EXPECT_EQ(sent_by(K::value_down), (bytes{0x43, 0x10, 0x4C, 0x03, 0x00, 0x00, 0x43, 0x00})) << "it stays first";
    EXPECT_EQ(sent_by(K::value_up), (bytes{0x43, 0x10, 0x4C, 0x03, 0x00, 0x00, 0x49, 0x00})) << "then entry 1";
    EXPECT_EQ(sent_by(K::value_down), (bytes{0x43, 0x10, 0x4C, 0x03, 0x00, 0x00, 0x43, 0x00}))
        << "entry 1 stepped down shows the last entry, not the first";
    xg(3, 0, 0, {0x42, 0x00});
    EXPECT_EQ(sent_by(K::value_up), (bytes{0x43, 0x10, 0x4C, 0x03, 0x00, 0x00, 0x42, 0x00}))
        << "the walk upwards ends on the entry before the last";
}

TEST_F(EffectEdits, OtherPagesWalkTheirWholeList) {
    open_effect(0);
    ASSERT_EQ(panel().edit_page, 8);
    // HALL 2 is entry 1, so the first step down reaches entry 0 and the second has nowhere to go,
    // yet still sends its message.
    xg(2, 1, 0, {0x01, 0x01});
    EXPECT_EQ(panel().item_value(engine()), 1);
    EXPECT_EQ(sent_by(K::value_down), (bytes{0x43, 0x10, 0x4C, 0x02, 0x01, 0x00, 0x01, 0x00}));
    EXPECT_EQ(sent_by(K::value_down), (bytes{0x43, 0x10, 0x4C, 0x02, 0x01, 0x00, 0x01, 0x00}))
        << "the first entry stays";
}

TEST_F(EffectEdits, AVariationPartOffSteppedUpIsPartOneAndPartOneSteppedDownIsOff) {
    xg(2, 1, 0x40, {0x05, 0x00});
    // Connection 0 makes the variation an insertion, which is what gives the page its extras. The
    // part address 0x5B then starts at 0x7F, meaning off.
    xg(2, 1, 0x5A, {0x00});
    xg(2, 1, 0x5B, {0x7F});
    open_effect(2);
    ASSERT_EQ(panel().edit_page, 10);
    ASSERT_EQ(panel().effect_item_count(engine()), 6) << "type, two parameters, the insertion connection's three extras";
    // Item 0 is the type and items 1 and 2 are the parameters, so item 4 is the second extra, the
    // part.
    repeat(K::cursor_right, 4);
    EXPECT_EQ(panel().item_value(engine()), 127);
    EXPECT_EQ(sent_by(K::value_up), (bytes{0x43, 0x10, 0x4C, 0x02, 0x01, 0x5B, 0x00}));
    EXPECT_EQ(engine().params.effect1[0x5B], 0);
    EXPECT_EQ(sent_by(K::value_down), (bytes{0x43, 0x10, 0x4C, 0x02, 0x01, 0x5B, 0x7F}));
    EXPECT_EQ(engine().params.effect1[0x5B], 127);
}

TEST_F(EffectEdits, ChorusParameterTwelveIsStoredAndAppliedWithoutAMessage) {
    open_effect(1);
    ASSERT_EQ(panel().edit_page, 9);
    repeat(K::cursor_right, 12);
    const int32_t before = panel().item_value(engine());
    // The counter is read before the key, so the test proves exactly one apply even though no
    // message went out.
    const uint32_t applies = engine().effect_section.applies;
    recorder_.bodies.clear();
    keys({K::value_up});
    EXPECT_TRUE(recorder_.bodies.empty());
    // Parameter 12 is cursor position 12, after the type at 0, but index 11 in the stored words.
    EXPECT_EQ(engine().chorus_type.words[11], before + 1);
    EXPECT_EQ(panel().item_value(engine()), before + 1);
    EXPECT_EQ(engine().effect_section.applies, applies + 1);
    EXPECT_EQ(engine().effect_section.last_latency, 130u);
}

TEST_F(EffectEdits, ThePanelAloneKeepsTheInsertionLevelExtra) {
    // No parameter group lists 0x43/0x00, so the first extra comes straight after the type and one
    // cursor step reaches it.
    xg(3, 0, 0, {0x43, 0x00});
    const uint8_t stored = engine().params.insertion[0][0x10];
    open_effect(3);
    keys({K::cursor_right});
    ASSERT_EQ(panel().item_value(engine()), 64);
    recorder_.bodies.clear();
    repeat(K::value_up, 3);
    EXPECT_TRUE(recorder_.bodies.empty());
    EXPECT_EQ(panel().item_value(engine()), 67);
    EXPECT_EQ(panel().extra_values[3], 67);
    // The edit lives in the panel's own extra_values. The insertion's parameter byte must be the
    // one read before the edits.
    EXPECT_EQ(engine().params.insertion[0][0x10], stored);
}

// Each row: the type set first, the effect menu item, the cursor steps, and the message one step up sends.
struct sent_case {
    const char* what;
    // Three address bytes, then the type's MSB and LSB, in the order xg() takes them.
    bytes type;
    int menu_item;
    int cursor;
    // Only the header and address are given. The data is left out because it depends on the value
    // the step reaches.
    bytes message;
};

TEST_F(EffectEdits, TheAddressViewShowsTheMessageEachEditSends) {
    const std::vector<sent_case> cases = {
        {"reverb parameter 2", {0x02, 0x01, 0x00, 0x01, 0x00}, 0, 2, {0x43, 0x10, 0x4C, 0x02, 0x01, 0x03}},
        {"reverb pan", {0x02, 0x01, 0x00, 0x01, 0x00}, 0, 3, {0x43, 0x10, 0x4C, 0x02, 0x01, 0x0D}},
        {"chorus parameter 1", {0x02, 0x01, 0x20, 0x41, 0x00}, 1, 1, {0x43, 0x10, 0x4C, 0x02, 0x01, 0x22}},
        {"variation parameter 1, widened", {0x02, 0x01, 0x40, 0x05, 0x00}, 2, 1, {0x43, 0x10, 0x4C, 0x02, 0x01, 0x42}},
        {"insertion parameter 1, two bytes", {0x03, 0x00, 0x00, 0x49, 0x00}, 3, 1, {0x43, 0x10, 0x4C, 0x03, 0x00, 0x30}},
        {"insertion type", {0x03, 0x00, 0x00, 0x49, 0x00}, 3, 0, {0x43, 0x10, 0x4C, 0x03, 0x00, 0x00}},
    };
    for (const sent_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts again from the top page, because the row before it left the panel inside
        // an effect page.
        keys({K::top});
        xg(c.type[0], c.type[1], c.type[2], {c.type[3], c.type[4]});
        open_effect(c.menu_item);
        repeat(K::cursor_right, c.cursor);
        const bytes message = sent_by(K::value_up);
        // At least one data byte has to follow the expected six, and the check also keeps the
        // comparison below within the message.
        ASSERT_GE(message.size(), c.message.size() + 1);
        EXPECT_TRUE(std::equal(c.message.begin(), c.message.end(), message.begin()));
        EXPECT_EQ(preview_body(), message) << "the view shows what was sent, with the value it set";
    }
}

TEST_F(EffectEdits, InPerformanceModeTheViewShowsThePerformanceBytes) {
    // These keys walk the system mode page to switch to performance mode. The assertion after them
    // catches a change in that menu before it can confuse the later checks.
    keys({K::system_mode, K::cursor_right, K::cursor_right, K::enter, K::top});
    ASSERT_EQ(engine().performance_mode, 1);
    xg(2, 1, 0x00, {0x01, 0x00});
    open_effect(0);
    ASSERT_EQ(panel().edit_page, 8);
    keys({K::cursor_right});
    recorder_.bodies.clear();
    keys({K::value_up});
    const int32_t v = panel().item_value(engine());
    EXPECT_EQ(engine().current_performance[170], v) << "reverb parameter 1 mirrored";
    EXPECT_EQ(engine().performance_edited, 1);
    panel().address_view = 1;
    const panel_snapshot s = rig_.snapshot();
    EXPECT_EQ(s.sysex_preview[8], 1) << "a performance address";
    EXPECT_EQ(s.sysex_preview[0], 0x0B);
    // The low address counts from byte 136 of the performance, so byte 170 shows as 34.
    EXPECT_EQ(s.sysex_preview[2], 170 - 136);
    EXPECT_EQ(s.sysex_preview[3], v);
    EXPECT_EQ(s.sysex_preview[7], 1);
}

}  // namespace
}  // namespace smu2000
