#include "host/input/touch_tracker.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace mac::input {
namespace {

using MouseEvent = std::array<int32_t, 4>;  // dx, dy, left, right
std::vector<MouseEvent> sent;

void record(int32_t dx, int32_t dy, int32_t left, int32_t right) {
    sent.push_back({dx, dy, left, right});
}

class TouchTrackerTest : public ::testing::Test {
protected:
    void SetUp() override { sent.clear(); }
    TouchTracker touch{&record};
};

TEST_F(TouchTrackerTest, AShortLightTouchClicksTheLeftButtonFor40Ms) {
    touch.down(1, 100, 100, 10.0);
    touch.move(1, 103, 102, 10.05);  // 5 units of travel
    touch.up(1, 10.1);
    touch.tick(10.13);
    const std::size_t beforeRelease = sent.size();
    touch.tick(10.141);
    ASSERT_EQ(sent.size(), beforeRelease + 1);
    EXPECT_EQ(sent.back(), (MouseEvent{0, 0, 0, 0}));
    EXPECT_EQ(sent[beforeRelease - 1], (MouseEvent{0, 0, 1, 0}));
}

TEST_F(TouchTrackerTest, LongOrFarTouchesDoNotClick) {
    touch.down(1, 0, 0, 1.0);
    touch.up(1, 1.25);  // 0.25 s is no longer a tap
    touch.down(2, 0, 0, 5.0);
    touch.move(2, 8, 0, 5.05);
    touch.up(2, 5.1);
    for (const MouseEvent& event : sent) EXPECT_EQ(event[2], 0);
}

TEST_F(TouchTrackerTest, TwoFingersLiftedQuicklyClickTheRightButton) {
    touch.down(1, 10, 10, 2.0);
    touch.down(2, 50, 10, 2.02);
    touch.up(2, 2.1);
    touch.up(1, 2.12);
    EXPECT_EQ(sent, (std::vector<MouseEvent>{{0, 0, 0, 1}}));
    touch.tick(2.17);
    EXPECT_EQ(sent.back(), (MouseEvent{0, 0, 0, 0}));
}

TEST_F(TouchTrackerTest, ATouchSoonAfterATapHoldsTheLeftButtonUntilItsLastFingerLifts) {
    touch.down(1, 0, 0, 3.0);
    touch.up(1, 3.05);
    touch.down(1, 0, 0, 3.3);  // 0.25 s after the tap
    EXPECT_EQ(sent.back(), (MouseEvent{0, 0, 1, 0}));
    touch.move(1, 10, 0, 3.5);
    EXPECT_EQ(sent.back(), (MouseEvent{15, 0, 1, 0}));  // dragging with the button held
    touch.tick(4.0);                                    // the tap's pending release was dropped by the drag
    EXPECT_EQ(sent.back(), (MouseEvent{15, 0, 1, 0}));
    touch.up(1, 4.2);
    EXPECT_EQ(sent.back(), (MouseEvent{0, 0, 0, 0}));
    touch.down(1, 0, 0, 4.3);  // a drag's end is no tap: no new drag
    EXPECT_EQ(sent.back(), (MouseEvent{0, 0, 0, 0}));
}

TEST_F(TouchTrackerTest, OneFingerMovesTheMouseByOneAndAHalfKeepingTheFraction) {
    touch.down(1, 0, 0, 1.0);
    touch.move(1, 10, 3, 1.1);
    EXPECT_EQ(sent, (std::vector<MouseEvent>{{15, 4, 0, 0}}));
    touch.move(1, 10, 4, 1.2);  // 1.5 + the kept 0.5 makes 2
    EXPECT_EQ(sent.back(), (MouseEvent{0, 2, 0, 0}));
}

TEST_F(TouchTrackerTest, ASecondFingerMovesNothing) {
    touch.down(1, 0, 0, 1.0);
    touch.down(2, 50, 50, 1.01);
    touch.move(2, 80, 80, 1.1);
    touch.move(1, 30, 30, 1.1);  // the gesture had two fingers: no motion even from the first
    EXPECT_TRUE(sent.empty());
}

TEST_F(TouchTrackerTest, ASixthPointAndUnknownIdsAreIgnored) {
    for (int32_t id = 0; id < 6; ++id) touch.down(id, 0, 0, 1.0);
    touch.move(5, 100, 100, 1.01);
    touch.up(9, 1.02);
    EXPECT_TRUE(sent.empty());
    for (int32_t id = 0; id < 5; ++id) touch.up(id, 1.1);
    EXPECT_EQ(sent, (std::vector<MouseEvent>{{0, 0, 0, 1}}));  // five fingers tapped
}

TEST_F(TouchTrackerTest, CancelReleasesEverythingAndForgetsTheTap) {
    touch.down(1, 0, 0, 1.0);
    touch.up(1, 1.05);
    touch.cancel();
    EXPECT_EQ(sent.back(), (MouseEvent{0, 0, 0, 0}));
    touch.down(1, 0, 0, 1.1);  // within 0.3 s of the tap, but the tap was forgotten
    EXPECT_EQ(sent.back(), (MouseEvent{0, 0, 0, 0}));
}

}  // namespace
}  // namespace mac::input
