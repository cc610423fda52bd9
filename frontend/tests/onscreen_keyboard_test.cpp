/*
 * Checks the on-screen keyboard on two levels. The fixture's tests move and press an Osk of their
 * own and compare the key codes and press states handed to its callback with the expected
 * sequence. The last test works on the program-wide keyboard behind the osk_ functions: its
 * opening, its pad buttons and the height it takes from the picture. That state outlives the test,
 * which therefore ends with the keyboard closed and handheld mode off.
 */
#include "frontend/onscreen_keyboard.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "frontend/overlay.hpp"
#include "host/control_api/job_queue.hpp"

namespace frontend {
namespace {

struct Sent {
    uint8_t code;
    bool pressed;
    bool operator==(const Sent&) const = default;
};

std::string label_under(const Osk& k) {
    return osk_layout()[static_cast<std::size_t>(k.row())][static_cast<std::size_t>(k.column())].label;
}

// A keyboard whose keys are recorded.
class OskTest : public ::testing::Test {
protected:
    // sent_ is declared after keys_, so it does not exist yet while keys_ is built; the callback
    // holds only this and reaches sent_ when a key is sent.
    Osk keys_{[this](uint8_t code, bool pressed) { sent_.push_back({code, pressed}); }};
    std::vector<Sent> sent_;

    // Moves to the first key with the label, row by row from the top.
    void go_to(const std::string& label) {
        while (keys_.row() != 0) keys_.move_cursor(0, -1);
        for (int r = 0; r < kOskRows; ++r) {
            const auto& row = osk_layout()[static_cast<std::size_t>(keys_.row())];
            // The search starts at the cursor's own column, and as many steps right as the row has
            // keys wrap back to it, so no key is left out. SHIFT sits twice in one row; either may
            // be found, and both send the same code.
            for (std::size_t c = 0; c < row.size(); ++c) {
                if (label_under(keys_) == label) return;
                keys_.move_cursor(1, 0);
            }
            keys_.move_cursor(0, 1);
        }
        FAIL() << "no key " << label;
    }
    void tap(const std::string& label) {
        go_to(label);
        keys_.press(true);
        keys_.press(false);
    }
};

TEST_F(OskTest, SixRowsOfTwentyThreeUnits) {
    const auto& layout = osk_layout();
    ASSERT_EQ(layout.size(), 6u);
    const std::size_t counts[] = {19, 22, 21, 20, 20, 11};
    for (std::size_t r = 0; r < layout.size(); ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(layout[r].size(), counts[r]);
        // The sum matters for the height too: a unit is the screen's width / 23, and a row is one
        // unit high unless the height is limited.
        float units = 0;
        for (const OskKey& key : layout[r]) units += key.width;
        EXPECT_FLOAT_EQ(units, 23.0f);
    }
    EXPECT_EQ(layout[4][0].code, kOskShift);
    EXPECT_EQ(layout[4][12].code, kOskShift) << "both SHIFT keys share one latch";
    EXPECT_EQ(layout[3][0].code, kOskCtrl);
    EXPECT_STREQ(layout[5][3].label, "SPACE");
    EXPECT_EQ(layout[5][3].code, 0x35);
}

TEST_F(OskTest, TheCursorKeepsItsColumnByKeyCentresAndWraps) {
    struct Step {
        int dx;
        int dy;
        const char* lands_on;
    };
    // One continuous walk: each step starts where the one before ended, the first on BREAK, where
    // a new keyboard's cursor stands. F6 is column 7, so -7 returns to BREAK.
    const Step steps[] = {
        {0, 1, "ESC"},        // BREAK's centre 0.75 is nearer ESC's 0.5 than 1's 1.5
        {0, -1, "BREAK"},     //
        {0, -1, "ひらがな"},  // up from the top row wraps to the bottom
        {1, 0, "XF1"},        //
        {2, 0, "SPACE"},      //
        {0, 1, "F6"},         // SPACE's centre 8.75: F6 at 8.5 beats F7 at 9.5
        {-7, 0, "BREAK"},     //
        {-1, 0, "HELP"},      // left of the first key wraps to the last
        {1, 0, "BREAK"},      //
        {0, 4, "SHIFT"},      //
        {-1, 0, "ENTER"},     //
        {0, 1, "."},          //
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.lands_on);
        keys_.move_cursor(s.dx, s.dy);
        EXPECT_EQ(label_under(keys_), s.lands_on);
    }
}

TEST_F(OskTest, ShiftAndCtrlLatchUntilTheNextKeyIsReleased) {
    go_to("SHIFT");
    keys_.press(true);
    keys_.press(false);
    EXPECT_EQ(sent_, (std::vector<Sent>{{0x70, true}})) << "SHIFT stays down";
    EXPECT_TRUE(keys_.is_latched(0x70));
    // CTRL joins the latched SHIFT: a modifier's own release does not count as the next key's.
    tap("CTRL");
    go_to("Z");
    keys_.press(true);
    keys_.press(true);  // a second press while Z is held does nothing
    keys_.press(false);
    // Z comes up before the modifiers do, so they cover its whole press.
    EXPECT_EQ(sent_, (std::vector<Sent>{
                         {0x70, true}, {0x71, true}, {0x2A, true}, {0x2A, false}, {0x70, false}, {0x71, false}}));
    EXPECT_FALSE(keys_.is_latched(0x70));
}

TEST_F(OskTest, AcceptOnALatchedModifierLetsItGoAtOnce) {
    tap("CTRL");
    sent_.clear();
    go_to("CTRL");
    keys_.press(true);
    EXPECT_EQ(sent_, (std::vector<Sent>{{0x71, false}}));
    keys_.press(false);
    EXPECT_EQ(sent_.size(), 1u) << "the button's release sends nothing";
    EXPECT_FALSE(keys_.is_latched(0x71));
}

TEST_F(OskTest, ReleasingEverythingLetsGoOfThePendingKeyThenTheLatches) {
    tap("SHIFT");
    go_to("A");
    keys_.press(true);
    sent_.clear();
    keys_.release_all();
    EXPECT_EQ(sent_, (std::vector<Sent>{{0x1E, false}, {0x70, false}}));
    sent_.clear();
    keys_.release_all();
    EXPECT_TRUE(sent_.empty());
}

TEST(OskPad, TheButtonsMoveTypeAndCloseAndTheHeightFollowsTheScreen) {
    EXPECT_EQ(osk_height(1920, 1080), 0.0f) << "closed";
    const uint32_t jobs = mac::jobs_posted();
    osk_set_open(true);
    EXPECT_TRUE(osk_is_open());
    EXPECT_GT(mac::jobs_posted(), jobs) << "the emulated joystick lets go first";
    // A unit is 1920 / 23 = 83.48, so six rows take 500.87, less than half of 1080; the handheld
    // screen area below loses the whole 500. At 2300 x 600 a unit of 100 would fill all 600, so
    // the limit of 300 applies, 50 a row.
    EXPECT_NEAR(osk_height(1920, 1080), 6 * 1920.0f / 23, 0.01f);
    EXPECT_NEAR(osk_height(800, 600), 6 * 800.0f / 23, 0.01f);
    EXPECT_NEAR(osk_height(2300, 600), 6 * 50.0f, 0.01f) << "a wide screen gives the keyboard half its height";
    EXPECT_EQ(emulated_screen_area(1920, 1080).height, 1080) << "the desktop keeps the whole screen";
    set_handheld_mode(true);
    EXPECT_EQ(emulated_screen_area(1920, 1080).height, 1080 - 500);
    set_handheld_mode(false);

    // osk() is shared, so the row is compared with where the cursor stood before, wrapping from 5
    // to 0.
    const int row = osk().row();
    EXPECT_TRUE(osk_pad_input(1, true));
    EXPECT_EQ(osk().row(), (row + 1) % 6);
    EXPECT_TRUE(osk_pad_input(1, false));
    EXPECT_EQ(osk().row(), (row + 1) % 6) << "releases do not move";
    EXPECT_TRUE(osk_pad_input(9, true)) << "every button is consumed";
    EXPECT_TRUE(osk_pad_input(5, true));
    EXPECT_FALSE(osk_is_open()) << "back closes";
    EXPECT_EQ(osk_height(1920, 1080), 0.0f);
}

}  // namespace
}  // namespace frontend
