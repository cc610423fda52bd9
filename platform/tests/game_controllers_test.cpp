/*
 * Checks how controllers are given slots and read, using virtual joysticks attached inside the
 * process. plug and unplug change SDL's device list, then pump feeds the resulting events to pads_
 * and counts in changes_ those it reports as a change. The tests compare slots, counts and pad
 * state after those events are drained.
 */
#include "platform/game_controllers.hpp"

#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <vector>

#include "platform/video_system.hpp"

namespace platform {
namespace {

// Virtual controllers plugged into SDL's joystick layer, without a display.
class GameControllersTest : public ::testing::Test {
protected:
    // SDL reads both variables as it starts, so they are set first. Naming a driver also makes
    // start_video_system accept one without a screen.
    void SetUp() override {
        ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
        ::setenv("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1", 1);
        ASSERT_TRUE(start_video_system());
    }
    void TearDown() override {
        // The pads are closed while SDL still runs, since SDL_Quit ends the joystick layer their
        // handles belong to.
        pads_.close_all();
        stop_video_system();
    }

    // Plugs a controller and hands SDL's events to the slots; the joystick's instance id.
    SDL_JoystickID plug() {
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        int index = SDL_JoystickAttachVirtualEx(&desc);
        EXPECT_GE(index, 0);
        // The attach call returns a device index, which shifts as other devices leave; the
        // instance id stays with this joystick.
        SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
        pump();
        return id;
    }

    void unplug(SDL_JoystickID id) {
        for (int i = 0; i < SDL_NumJoysticks(); ++i) {
            if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
        }
        pump();
    }

    void pump() {
        SDL_Event event;
        while (SDL_PollEvent(&event)) changes_ += pads_.handle_event(event) ? 1 : 0;
    }

    std::vector<bool> connected() const {
        std::vector<bool> slots;
        for (int i = 0; i < GameControllers::kSlots; ++i) slots.push_back(pads_.connected(i));
        return slots;
    }

    GameControllers pads_;
    int changes_ = 0;
};

TEST_F(GameControllersTest, APadTakesTheLowestFreeSlotAndKeepsIt) {
    SDL_JoystickID a = plug();
    SDL_JoystickID b = plug();
    SDL_JoystickID c = plug();
    EXPECT_EQ(connected(), (std::vector<bool>{true, true, true, false}));
    unplug(b);
    EXPECT_EQ(connected(), (std::vector<bool>{true, false, true, false}));
    // The new pad fills the gap at slot 1 that b left, not the free slot 3.
    plug();
    EXPECT_EQ(connected(), (std::vector<bool>{true, true, true, false}));
    unplug(a);
    unplug(c);
    EXPECT_EQ(connected(), (std::vector<bool>{false, true, false, false}));
    EXPECT_EQ(pads_.connected_count(), 1);
    // Four plugs and three unplugs, one change each.
    EXPECT_EQ(changes_, 7);
}

TEST_F(GameControllersTest, AFifthPadFindsNoSlot) {
    for (int i = 0; i < 4; ++i) plug();
    // The first four plugs counted as changes, so the count restarts to isolate the fifth.
    changes_ = 0;
    plug();
    EXPECT_EQ(changes_, 0);
    EXPECT_EQ(pads_.connected_count(), 4);
}

TEST_F(GameControllersTest, StateReadsButtonsAxesAndTriggers) {
    plug();
    // This lookup finds opened joysticks only, so a non-null result also shows that plugging
    // opened the pad.
    SDL_Joystick* joystick = SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(0));
    ASSERT_NE(joystick, nullptr);
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_START, 1);
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_DPAD_LEFT, 1);
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_RIGHTX, -32768);
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
    // Virtual values reach the joystick's readable state at an update, so it must come before
    // state(0).
    SDL_JoystickUpdate();
    PadState state = pads_.state(0);
    EXPECT_EQ(state.buttons, kPadStart | kPadLeft);
    EXPECT_EQ(state.right_x, -32768);
    EXPECT_EQ(state.left_trigger, 32767);
    EXPECT_EQ(state.left_x, 0);
    EXPECT_EQ(pads_.state(1), PadState{});
}

}  // namespace
}  // namespace platform
