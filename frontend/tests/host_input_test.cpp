/*
 * Feeds SDL events to the front end's input handling and compares the control API calls that come
 * out, written as lines of text, with the expected ones. The first tests build events by hand and
 * run without a window or pads. The later ones use an offscreen window and virtual controllers,
 * where button, stick and trigger changes become calls when poll_pads() runs with a given time.
 * The recorded calls, the input targets and mouse mode are global, so each test starts from a
 * cleared list and those that switch mouse mode on switch it off again.
 */
#include "frontend/host_input.hpp"

#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/game_controllers.hpp"
#include "platform/video_system.hpp"
#include "platform/window.hpp"

namespace frontend {
namespace {

// Every control API call as one line of text, in order.
std::vector<std::string> calls;

void record(const std::string& line) {
    calls.push_back(line);
}

// The entries follow the order of ControlInput's members. The lambdas capture nothing and so write
// to the global list. The last one reports pad mode 0, which one test replaces.
const ControlInput kRecorder = {
    [](int usage, int pressed) { record("key " + std::to_string(usage) + " " + std::to_string(pressed)); },
    [] { record("release keys"); },
    [](int dx, int dy, int l, int r) {
        // The two button states are joined without a space: "mouse 0 0 10" is the left button down
        // and the right one up.
        record("mouse " + std::to_string(dx) + " " + std::to_string(dy) + " " + std::to_string(l) + std::to_string(r));
    },
    [](int pad, int control, int pressed) {
        record("button " + std::to_string(pad) + " " + std::to_string(control) + " " + std::to_string(pressed));
    },
    [](int pad, int stick, float x, float y) {
        // std::to_string writes a float with six decimals, so full deflection reads 1.000000 in
        // the expected lines.
        record("stick " + std::to_string(pad) + " " + std::to_string(stick) + " " + std::to_string(x) + " " +
               std::to_string(y));
    },
    [](int pad, int trigger, float v) {
        record("trigger " + std::to_string(pad) + " " + std::to_string(trigger) + " " + std::to_string(v));
    },
    [] { record("release pads"); },
    [] { return 0; },
};

// SDL_Event is a union, so it is zeroed first and then filled through the member that matches the
// type. The modifiers are part of the event, so a test can give a chord without sending the
// modifier keys themselves.
SDL_Event key_event(uint32_t type, SDL_Scancode code, uint16_t mod = KMOD_NONE, uint8_t repeat = 0) {
    SDL_Event e{};
    e.key.type = type;
    e.key.keysym.scancode = code;
    e.key.keysym.mod = mod;
    e.key.repeat = repeat;
    return e;
}

SDL_Event button_event(uint32_t type, uint8_t button) {
    SDL_Event e{};
    e.button.type = type;
    e.button.button = button;
    return e;
}

SDL_Event focus_event(uint8_t what) {
    SDL_Event e{};
    e.window.type = SDL_WINDOWEVENT;
    e.window.event = what;
    return e;
}

SDL_Event motion_event(int dx, int dy) {
    SDL_Event e{};
    e.motion.type = SDL_MOUSEMOTION;
    e.motion.xrel = dx;
    e.motion.yrel = dy;
    return e;
}

// With null for the window, the pads and the mode callback, mouse mode can be wanted but never
// captured.
class HostInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        calls.clear();
        set_input_targets(kRecorder, nullptr, nullptr, nullptr);
    }
};

// SDL numbers its keyboard scancodes after the USB HID usages, so each expected value is either
// the scancode's own number or 0, for a key that has no usage here.
TEST_F(HostInputTest, ScancodesAreTheUsagesOfAPcKeyboard) {
    struct Case {
        SDL_Scancode code;
        int usage;
    };
    const Case cases[] = {
        {SDL_SCANCODE_A, 0x04},
        {SDL_SCANCODE_ESCAPE, 0x29},
        {SDL_SCANCODE_LCTRL, 0xE0},
        {SDL_SCANCODE_RCTRL, 0xE4},
        {SDL_SCANCODE_PAUSE, 0x48},
        {SDL_SCANCODE_NUMLOCKCLEAR, 0x53},
        {SDL_SCANCODE_KP_ENTER, 0x58},
        {SDL_SCANCODE_APPLICATION, 0x65},
        {SDL_SCANCODE_INTERNATIONAL1, 0x87},
        {SDL_SCANCODE_INTERNATIONAL5, 0x8B},
        {SDL_SCANCODE_KP_COMMA, 0x85},
        {SDL_SCANCODE_F24, 0x73},
        {SDL_SCANCODE_LGUI, 0},
        {SDL_SCANCODE_RGUI, 0},
        {SDL_SCANCODE_POWER, 0},
        {SDL_SCANCODE_NONUSHASH, 0},
        {SDL_SCANCODE_LANG1, 0},
        {SDL_SCANCODE_UNKNOWN, 0},
        {SDL_SCANCODE_AUDIOPLAY, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(SDL_GetScancodeName(c.code));
        EXPECT_EQ(scancode_to_hid(c.code), c.usage);
    }
}

// SDL repeats the key-down event while a key is held and marks it with the repeat field; those
// events must not reach the machine. Z is usage 29.
TEST_F(HostInputTest, AHeldKeyIsOnePressAndOneRelease) {
    handle_input_event(key_event(SDL_KEYDOWN, SDL_SCANCODE_Z), true);
    handle_input_event(key_event(SDL_KEYDOWN, SDL_SCANCODE_Z, KMOD_NONE, 1), true);
    handle_input_event(key_event(SDL_KEYDOWN, SDL_SCANCODE_Z, KMOD_NONE, 1), true);
    handle_input_event(key_event(SDL_KEYUP, SDL_SCANCODE_Z), true);
    EXPECT_EQ(calls, (std::vector<std::string>{"key 29 1", "key 29 0"}));
}

// False as the second argument means that the overlay has the keyboard. The release is sent all
// the same, so a key pressed before the overlay took over cannot stay down in the machine.
TEST_F(HostInputTest, AKeyTypedIntoTheOverlayReachesTheMachineOnlyAsItsRelease) {
    handle_input_event(key_event(SDL_KEYDOWN, SDL_SCANCODE_Q), false);
    handle_input_event(key_event(SDL_KEYUP, SDL_SCANCODE_Q), false);
    EXPECT_EQ(calls, (std::vector<std::string>{"key 20 0"}));
}

// F4 is usage 61. Only the second press, which has no Alt in its modifiers, gets through.
TEST_F(HostInputTest, AltF4IsNotSentButItsReleaseIs) {
    handle_input_event(key_event(SDL_KEYDOWN, SDL_SCANCODE_F4, KMOD_LALT), true);
    handle_input_event(key_event(SDL_KEYDOWN, SDL_SCANCODE_F4), true);
    EXPECT_EQ(calls, (std::vector<std::string>{"key 61 1"}));
}

// One modifier is from the left side and one from the right, so either side counts. A result of
// true means that the event was used up here.
TEST_F(HostInputTest, CtrlShiftMFlipsMouseModeAndIsNotAKey) {
    EXPECT_TRUE(handle_input_event(key_event(SDL_KEYDOWN, SDL_SCANCODE_M, KMOD_LCTRL | KMOD_RSHIFT), true));
    EXPECT_TRUE(mouse_mode_wanted());
    // Without a window in front nothing is captured.
    EXPECT_FALSE(mouse_captured());
    // The second chord also leaves mouse mode off for the tests that follow, since the mode is
    // global.
    EXPECT_TRUE(handle_input_event(key_event(SDL_KEYDOWN, SDL_SCANCODE_M, KMOD_LCTRL | KMOD_RSHIFT), true));
    EXPECT_FALSE(mouse_mode_wanted());
    EXPECT_TRUE(calls.empty());
}

// Only the press toggles. If the release did so too, one click would switch the mode on and
// straight off again.
TEST_F(HostInputTest, AMiddleClickTogglesMouseMode) {
    handle_input_event(button_event(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_MIDDLE), true);
    EXPECT_TRUE(mouse_mode_wanted());
    handle_input_event(button_event(SDL_MOUSEBUTTONUP, SDL_BUTTON_MIDDLE), true);
    EXPECT_TRUE(mouse_mode_wanted());
    handle_input_event(button_event(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_MIDDLE), true);
    EXPECT_FALSE(mouse_mode_wanted());
}

TEST_F(HostInputTest, MotionWithoutCaptureIsNotSent) {
    EXPECT_FALSE(handle_input_event(motion_event(5, 5), true));
    EXPECT_TRUE(calls.empty());
}

// The range of an SDL axis is uneven: dividing 32767 by 32768 would give about 0.99997, so each
// end has to be brought to exactly one.
TEST(StickAxis, FullDeflectionIsOne) {
    EXPECT_EQ(stick_axis_to_float(-32768), -1.0f);
    EXPECT_EQ(stick_axis_to_float(32767), 1.0f);
    EXPECT_EQ(stick_axis_to_float(0), 0.0f);
}

// A window of SDL's offscreen driver, with virtual game controllers plugged into SDL's joystick layer.
class WindowInputTest : public HostInputTest {
protected:
    void SetUp() override {
        ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
        // SDL drops pad input while no window of the process has the keyboard, which an offscreen window never
        // gets; the focus the tests give is the front end's own view.
        ::setenv("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1", 1);
        ASSERT_TRUE(platform::start_video_system());
        ASSERT_TRUE(window_.create("Tavro", 320, 200));
        window_.show();
        window_.raise_to_front();
        // Handles the events from creating the window before the base SetUp clears the recorded
        // calls.
        pump();
        HostInputTest::SetUp();
        // Has to follow the base SetUp, which sets the window and the pads to null.
        set_input_targets(kRecorder, &window_, &pads_, [](int mode) { record("mode " + std::to_string(mode)); });
        handle_input_event(focus_event(SDL_WINDOWEVENT_FOCUS_GAINED), true);
    }
    // The controllers, joysticks and window all belong to SDL, so they are released before the
    // video system stops.
    void TearDown() override {
        pads_.close_all();
        for (SDL_Joystick* j : joysticks_) SDL_JoystickClose(j);
        window_.destroy();
        platform::stop_video_system();
    }

    // Empties SDL's queue. The pads see each event before the input handler does, so a plug or
    // unplug is known by the time the handler runs.
    void pump() {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            pads_.handle_event(e);
            handle_input_event(e, true);
        }
    }

    // A virtual controller with every button and axis; returns its joystick for setting values.
    SDL_Joystick* plug_pad() {
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.name = "Test pad";
        // Attaching gives a device index, negative on failure. The test needs an opened joystick
        // to set values on, and pump() then lets pads_ learn of the new device.
        int index = SDL_JoystickAttachVirtualEx(&desc);
        if (index < 0) return nullptr;
        SDL_Joystick* j = SDL_JoystickOpen(index);
        joysticks_.push_back(j);
        pump();
        return j;
    }

    // SDL detaches by device index, which shifts as devices come and go, while the instance id
    // stays the same. So the current index is looked up from the id.
    void unplug(SDL_Joystick* j) {
        SDL_JoystickID id = SDL_JoystickInstanceID(j);
        int index = -1;
        for (int i = 0; i < SDL_NumJoysticks(); ++i) {
            if (SDL_JoystickGetDeviceInstanceID(i) == id) index = i;
        }
        SDL_JoystickDetachVirtual(index);
        pump();
    }

    void set_button(SDL_Joystick* j, SDL_GameControllerButton b, bool down) {
        SDL_JoystickSetVirtualButton(j, b, down ? 1 : 0);
        // A virtual button's new value becomes an event only when SDL updates its joysticks.
        SDL_JoystickUpdate();
        pump();
    }

    platform::Window window_;
    platform::GameControllers pads_;
    // Opened by plug_pad() and closed in TearDown, including those unplugged in between.
    std::vector<SDL_Joystick*> joysticks_;
};

// Each mouse call carries both button states, not just the one that changed: left down gives 10,
// right down as well gives 11, and left up leaves 01. The focus is then lost with the right button
// still down, which is why a final 00 has to be sent.
TEST_F(WindowInputTest, MouseModeCapturesTheCursorAndSendsRelativeMotion) {
    set_mouse_mode(true);
    EXPECT_TRUE(mouse_captured());
    handle_input_event(motion_event(3, -2), true);
    handle_input_event(button_event(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT), true);
    handle_input_event(button_event(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT), true);
    handle_input_event(button_event(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT), true);
    EXPECT_EQ(calls, (std::vector<std::string>{"mouse 3 -2 00", "mouse 0 0 10", "mouse 0 0 11", "mouse 0 0 01"}));
    calls.clear();

    // Losing the focus lets go of keys, pads and the cursor; mouse mode stays wanted and a click takes it back.
    handle_input_event(focus_event(SDL_WINDOWEVENT_FOCUS_LOST), true);
    EXPECT_EQ(calls, (std::vector<std::string>{"release keys", "release pads", "mouse 0 0 00"}));
    EXPECT_FALSE(mouse_captured());
    EXPECT_TRUE(mouse_mode_wanted());
    handle_input_event(focus_event(SDL_WINDOWEVENT_FOCUS_GAINED), true);
    EXPECT_TRUE(handle_input_event(button_event(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT), true));
    EXPECT_TRUE(mouse_captured());

    // A middle click leaves mouse mode.
    calls.clear();
    handle_input_event(button_event(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_MIDDLE), true);
    EXPECT_FALSE(mouse_mode_wanted());
    EXPECT_FALSE(mouse_captured());
    EXPECT_EQ(calls, (std::vector<std::string>{"mouse 0 0 00"}));
}

TEST_F(WindowInputTest, PadsAreNumberedInSlotOrderAndRenumberedOnAPlug) {
    SDL_Joystick* first = plug_pad();
    SDL_Joystick* second = plug_pad();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(connected_pad_count(), 2);
    // The first poll after plugging may send calls of its own; they are dropped, so that only the
    // changes below are compared.
    poll_pads(1000);
    calls.clear();

    // The second pad plugged in is pad 1. The A button arrives as control 4, the left stick as
    // stick 0 and the right trigger as trigger 1.
    set_button(second, SDL_CONTROLLER_BUTTON_A, true);
    SDL_JoystickSetVirtualAxis(second, SDL_CONTROLLER_AXIS_LEFTY, -32768);
    SDL_JoystickSetVirtualAxis(second, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    SDL_JoystickUpdate();
    poll_pads(1016);
    EXPECT_EQ(calls,
              (std::vector<std::string>{"button 1 4 1", "stick 1 0 0.000000 -1.000000", "trigger 1 1 1.000000"}));

    // Taking the first pad away lets go of every pad input; the second pad, now pad 0, sends what it holds.
    calls.clear();
    unplug(first);
    // The poll after the unplug sends nothing but the release; the held inputs follow under the
    // new number one poll later. Nothing is pressed again in between.
    poll_pads(1032);
    EXPECT_EQ(calls, (std::vector<std::string>{"release pads"}));
    calls.clear();
    poll_pads(1048);
    EXPECT_EQ(calls,
              (std::vector<std::string>{"button 0 4 1", "stick 0 0 0.000000 -1.000000", "trigger 0 1 1.000000"}));
}

TEST_F(WindowInputTest, SelectAndStartWatchThePadMode) {
    // Static, so that the lambda below can read it without a capture, as the other entries of the
    // recorder do.
    static int mode = 0;
    ControlInput calls_with_mode = kRecorder;
    calls_with_mode.pad_get_mode = [] { return mode; };
    set_input_targets(calls_with_mode, &window_, &pads_, [](int m) { record("mode " + std::to_string(m)); });
    // The targets have just been replaced, so the focus is given again, in the same order as in
    // SetUp.
    handle_input_event(focus_event(SDL_WINDOWEVENT_FOCUS_GAINED), true);
    SDL_Joystick* pad = plug_pad();
    ASSERT_NE(pad, nullptr);
    poll_pads(2000);
    calls.clear();

    set_button(pad, SDL_CONTROLLER_BUTTON_BACK, true);
    poll_pads(2010);
    mode = 1;  // the mapping switched its mode on the chord
    // SELECT was sent by the poll at 2010. At 2059, 49 later, the new mode is not reported yet; at
    // 2060, 50 later, it is. The list is not cleared in between, so the second check holds both
    // lines.
    poll_pads(2059);
    EXPECT_EQ(calls, (std::vector<std::string>{"button 0 14 1"}));
    poll_pads(2060);
    EXPECT_EQ(calls, (std::vector<std::string>{"button 0 14 1", "mode 1"}));
    // The static variable outlives the test, so it goes back to 0 for a repeated run.
    mode = 0;
}

}  // namespace
}  // namespace frontend
