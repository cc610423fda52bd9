// The top screen's VALUE keys: the program field, the bar views' parameters of the selected part and the
// performance's number, bank and levels.
#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "synth/mu2000/engine/native_engine.hpp"
#include "synth/mu2000/tests/kit/panel_rig.hpp"

namespace smu2000 {
namespace {

using K = panel_key;
using bytes = std::vector<uint8_t>;

// Panel keys go in and parameter changes come out: a test presses keys through the rig's panel,
// which acts on the engine, and the recorder, hooked in as the engine's probe, collects the body
// of each internal change. The bodies pile up across presses, so a test clears them just before
// the press that it counts.
class PanelTopEdits : public ::testing::Test {
protected:
    PanelTopEdits() { rig_.engine().internal_sysex_probe = &recorder_; }
    void keys(std::initializer_list<K> ks) {
        for (K k : ks) panel().press_key(engine(), k);
    }
    native_panel& panel() { return rig_.panel(); }
    native_engine& engine() { return rig_.engine(); }
    part_params& part(int p) { return engine().params.parts[size_t(p)]; }

    // Must stay declared before rig_, which is built from it: members are constructed in
    // declaration order.
    testing::synthetic_rom_set roms_;
    testing::panel_rig rig_{roms_};
    testing::sysex_recorder recorder_;
};

TEST_F(PanelTopEdits, TheProgramFieldStepsAndStopsAt127) {
    // One below the limit, so the first press still has a step to make and the second has none.
    part(0).bytes[part_byte::program] = 126;
    recorder_.bodies.clear();
    keys({K::value_up});
    ASSERT_EQ(recorder_.bodies.size(), 1u);
    // The data starts at part address 01 and runs over three bytes, bank MSB, bank LSB and
    // program, so a program step sends the bank with it.
    EXPECT_EQ(recorder_.bodies[0], (bytes{0x43, 0x10, 0x4C, 0x08, 0x00, 0x01, 0x00, 0x00, 127}));
    EXPECT_EQ(part(0).bytes[part_byte::program], 127);
    keys({K::value_up});
    EXPECT_EQ(recorder_.bodies.size(), 1u) << "127 stepped up sends nothing";
}

TEST_F(PanelTopEdits, BarViewsSendTheSelectedPartsParameter) {
    struct view_case {
        int bar_view;
        int step;
        bytes expected;
    };
    // Volume and note shift start at their upper ends. Pan is left at its default of 64, so one
    // step down gives 63.
    part(3).bytes[0x0B] = 127;
    part(3).bytes[0x08] = 88;
    const view_case cases[] = {
        {1, 1, {0x43, 0x10, 0x4C, 0x08, 0x03, 0x0B, 127}},  // volume held at 127
        {3, -1, {0x43, 0x10, 0x4C, 0x08, 0x03, 0x0E, 63}},   // pan from the centre
        {7, 1, {0x43, 0x10, 0x4C, 0x08, 0x03, 0x08, 88}},    // note shift held at +24
    };
    // Three steps from part 0 select part 3, the fifth byte of the expected bodies.
    for (int i = 0; i < 3; ++i) keys({K::part_up});
    for (const view_case& c : cases) {
        SCOPED_TRACE(c.bar_view);
        panel().bar_view = uint8_t(c.bar_view);
        recorder_.bodies.clear();
        panel().press_key(engine(), c.step > 0 ? K::value_up : K::value_down);
        // A value held at its limit is still sent here, unlike the program field, which sends
        // nothing at 127.
        ASSERT_EQ(recorder_.bodies.size(), 1u);
        EXPECT_EQ(recorder_.bodies[0], c.expected);
    }
}

TEST_F(PanelTopEdits, ExpressionOnAPartThatReceivesNoChannelChangesNothing) {
    panel().bar_view = 2;
    // 0x7F means no receive channel. Part 1 listens on the first channel, so a control change sent
    // there by mistake would show in its expression.
    part(0).bytes[part_byte::receive_channel] = 0x7F;
    part(1).bytes[part_byte::receive_channel] = 0;
    const uint8_t before = part(1).bytes[part_byte::expression];
    keys({K::value_down});
    std::vector<float> left(256), right(256);
    engine().render_block(left.data(), right.data(), 256);
    EXPECT_EQ(part(1).bytes[part_byte::expression], before) << "no control change reached channel 1";
    keys({K::part_up, K::value_down});
    engine().render_block(left.data(), right.data(), 256);
    EXPECT_EQ(part(1).bytes[part_byte::expression], before - 1) << "part 1 on channel 1 takes it";
}

TEST_F(PanelTopEdits, ThePerformanceNumberRecallsAndTheBankToggles) {
    keys({K::system_mode, K::cursor_right, K::cursor_right, K::enter, K::top});
    ASSERT_EQ(engine().performance_mode, 1);
    ASSERT_EQ(panel().mode, 0);
    const uint32_t before = engine().recall_counter;
    // From 0, two steps up recall twice. Of the three steps down, 2 to 1 and 1 to 0 recall and the
    // third does not, which makes four.
    keys({K::value_up, K::value_up});
    EXPECT_EQ(engine().performance_number, 2);
    EXPECT_EQ(engine().recall_counter, before + 2);
    keys({K::value_down, K::value_down, K::value_down});
    EXPECT_EQ(engine().performance_number, 0);
    EXPECT_EQ(engine().recall_counter, before + 4) << "0 stepped down recalls nothing";
    keys({K::cursor_left, K::value_up});
    EXPECT_EQ(engine().performance_bank, 1);
    // The bank is already 1, so this press recalls nothing and the count stays at five.
    keys({K::value_up});
    EXPECT_EQ(engine().performance_bank, 1);
    EXPECT_EQ(engine().recall_counter, before + 5);
    panel().bar_view = 3;
    recorder_.bodies.clear();
    keys({K::value_up});
    ASSERT_EQ(recorder_.bodies.size(), 1u);
    // Index 5 is the low address byte, after three header bytes and the high and middle address.
    EXPECT_EQ(recorder_.bodies[0][5], 0x0C) << "the reverb return";
    EXPECT_EQ(engine().performance_edited, 1);
}

}  // namespace
}  // namespace smu2000
