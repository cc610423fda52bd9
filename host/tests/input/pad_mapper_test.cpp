/*
 * Drives PadMapper with button, hat, stick and trigger input and checks what it sends to its sink.
 * In joystick mode the input becomes port values; in mapping mode a PadMapping turns it into keys
 * and mouse events. The sink keeps every call as a line of text, and taking the lines empties it,
 * so an expectation covers just what happened since the previous take. Held controls and the
 * current mode carry over from call to call within a test.
 */
#include "host/input/pad_mapper.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mac::input {
namespace {

// Records what reaches the machine, one readable line per call.
class RecordingSink final : public PadSink {
public:
    void key(uint8_t code, bool down) override { events.push_back("key " + hex(code) + (down ? " down" : " up")); }
    void mouse(int32_t dx, int32_t dy, bool left, bool right) override {
        events.push_back("mouse " + std::to_string(dx) + "," + std::to_string(dy) + (left ? " L" : "") +
                         (right ? " R" : ""));
    }
    void joystick(int32_t port, int32_t value) override {
        events.push_back("joy " + std::to_string(port) + "=" + std::to_string(value));
    }
    // Leaves the list empty, so consecutive expectations in a test do not see each other's events.
    std::vector<std::string> take() { return std::exchange(events, {}); }

private:
    static std::string hex(uint8_t code) {
        char text[3];
        std::snprintf(text, sizeof text, "%02X", code);
        return text;
    }
    std::vector<std::string> events;
};

constexpr int32_t kUp = 0, kA = 4, kB = 5, kX = 6, kL1 = 8, kSelect = 14, kStart = 15;
using Events = std::vector<std::string>;

class PadMapperTest : public ::testing::Test {
protected:
    // Without an argument the default mapping is installed, since parsing null gives the defaults.
    // The final take discards the two joystick resets that the mode switch sends, so tests start
    // from an empty list.
    void mappingMode(const char* mapping = nullptr) {
        pads.install(PadMapping::parse(mapping));
        pads.setMode(PadMapper::kMappingMode);
        sink.take();
    }
    // Must be declared before the mapper, which is constructed with a reference to it.
    RecordingSink sink;
    PadMapper pads{sink};
};

TEST_F(PadMapperTest, SelectStartSwitchesOnceAndNeedsAFreshPressToSwitchBack) {
    pads.button(0, kSelect, true);
    pads.button(0, kStart, true);
    EXPECT_EQ(pads.mode(), PadMapper::kMappingMode);
    EXPECT_EQ(sink.take(), (Events{"joy 0=0", "joy 1=0"}));  // the switch resets
    pads.button(0, kStart, false);
    pads.button(0, kStart, true);  // SELECT is still held from before the switch: no switch
    EXPECT_EQ(pads.mode(), PadMapper::kMappingMode);
    pads.button(0, kStart, false);
    pads.button(0, kSelect, false);
    pads.button(0, kSelect, true);
    pads.button(0, kStart, true);
    EXPECT_EQ(pads.mode(), PadMapper::kJoystickMode);
}

TEST_F(PadMapperTest, TwoControlsOnOneKeyActAsOneKey) {
    mappingMode("A=key:1d,X=key:1d");
    pads.button(0, kA, true);
    pads.button(3, kX, true);
    // Pad 3 still holds the key, so nothing is sent here; the key goes up with the last control
    // bound to it, even across pads.
    pads.button(0, kA, false);
    pads.button(3, kX, false);
    EXPECT_EQ(sink.take(), (Events{"key 1D down", "key 1D up"}));
}

// Each button change is sent as a motion of 0,0 with the state of both buttons, so releasing L1
// must still report the right one as held.
TEST_F(PadMapperTest, MouseButtonsReportBothHeldStates) {
    mappingMode("L1=mouse_left,X=mouse_right");
    pads.button(1, kL1, true);
    pads.button(1, kX, true);
    pads.button(1, kL1, false);
    EXPECT_EQ(sink.take(), (Events{"mouse 0,0 L", "mouse 0,0 L R", "mouse 0,0 R"}));
}

TEST_F(PadMapperTest, JoystickModeDrivesPortsFromPadsZeroAndOneOnly) {
    pads.button(1, kA, true);
    pads.hat(0, 0, -1);
    // The hat's up (1) and the stick's right (8) on the same pad combine into one port value, 9.
    pads.stick(0, 0, 0.9f, 0);
    pads.button(2, kA, true);
    pads.button(7, kB, true);
    EXPECT_EQ(sink.take(), (Events{"joy 1=16", "joy 0=1", "joy 0=9"}));
}

TEST_F(PadMapperTest, InMappingModeEveryPadActs) {
    mappingMode();
    pads.button(7, kB, true);
    pads.hat(5, 0, 1);
    EXPECT_EQ(sink.take(), (Events{"key 01 down", "key 3E down"}));
}

TEST_F(PadMapperTest, AControlHeldThroughASwitchActsOnlyAfterItsRelease) {
    pads.button(1, kA, true);
    EXPECT_EQ(sink.take(), (Events{"joy 1=16"}));
    pads.setMode(PadMapper::kMappingMode);
    EXPECT_EQ(sink.take(), (Events{"joy 0=0", "joy 1=0"}));
    // The switch has already reset the ports, so this release only frees the control for its next
    // press and sends nothing.
    pads.button(1, kA, false);
    EXPECT_TRUE(sink.take().empty());
    pads.button(1, kA, true);
    EXPECT_EQ(sink.take(), (Events{"key 1D down"}));
}

// A is pressed first, yet its key 40 goes up after key 02: the order follows the codes, not the
// presses. The mouse comes next, then both ports.
TEST_F(PadMapperTest, ResetReleasesHeldKeysInCodeOrderAndTheMouse) {
    mappingMode("A=key:40,B=key:02,L1=mouse_left");
    pads.button(0, kA, true);
    pads.button(0, kB, true);
    pads.button(0, kL1, true);
    sink.take();
    pads.releaseAll();
    EXPECT_EQ(sink.take(), (Events{"key 02 up", "key 40 up", "mouse 0,0", "joy 0=0", "joy 1=0"}));
    pads.button(0, kA, true);  // release-all forgets the held controls: A acts at once
    EXPECT_EQ(sink.take(), (Events{"key 40 down"}));
}

TEST_F(PadMapperTest, TriggersPressAboveOneHalf) {
    mappingMode("L2=key:10");
    // Exactly one half still counts as released.
    pads.trigger(0, 0, 0.5f);
    EXPECT_TRUE(sink.take().empty());
    pads.trigger(0, 0, 0.51f);
    EXPECT_EQ(sink.take(), (Events{"key 10 down"}));
}

TEST_F(PadMapperTest, SticksBoundToMouseMotionMoveByDeflectionAndSendNoDirections) {
    mappingMode("LS=mouse_move");
    pads.stick(0, 0, 0.2f, 0);
    pads.tick(1.0f / 60);
    EXPECT_TRUE(sink.take().empty());  // inside the dead zone, and LS_RIGHT sends no key
    pads.stick(0, 0, 1.0f, 0);
    pads.tick(1.0f / 60);
    // Both axes move in a single event. Full deflection over a sixtieth of a second gives 8 units,
    // and the 0.6 below gives 4.
    pads.stick(0, 0, -1.0f, -1.0f);
    pads.tick(1.0f / 60);
    pads.stick(0, 0, 0, 0.6f);
    pads.tick(1.0f / 60);
    EXPECT_EQ(sink.take(), (Events{"mouse 8,0", "mouse -8,-8", "mouse 0,4"}));
}

TEST_F(PadMapperTest, OutOfRangeIndexesAreIgnored) {
    mappingMode();
    pads.button(8, kA, true);
    pads.button(-1, kA, true);
    pads.button(0, 26, true);
    // Index 16 is LS_UP, which the default mapping binds to key 3C, so accepting it here would
    // leave an event in the sink.
    pads.button(0, 16, true);  // stick directions come only through stick()
    pads.stick(0, 2, 1, 1);
    pads.trigger(0, 2, 1);
    pads.hat(8, 0, -1);
    EXPECT_TRUE(sink.take().empty());
    pads.button(0, kUp, true);
    EXPECT_EQ(sink.take(), (Events{"key 3C down"}));
}

}  // namespace
}  // namespace mac::input
