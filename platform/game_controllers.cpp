/*
 * Turns SDL's device events into a fixed set of open controller handles and reads them on demand.
 * An add event opens the device into a free slot, a remove event finds the slot by instance id and
 * frees it, and state copies buttons and axes out. A null entry marks a free slot.
 */
#include "platform/game_controllers.hpp"

#include <SDL.h>

namespace platform {

bool GameControllers::handle_event(const SDL_Event& event) {
    // The same event field has two meanings: a device index when added, an instance id when
    // removed.
    if (event.type == SDL_CONTROLLERDEVICEADDED) return open_device(event.cdevice.which);
    if (event.type == SDL_CONTROLLERDEVICEREMOVED) return close_instance(event.cdevice.which);
    return false;
}

bool GameControllers::open_device(int device_index) {
    SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(device_index);
    for (SDL_GameController* pad : slots_) {
        // A device reported twice must not take a second slot.
        if (pad && SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad)) == id) return false;
    }
    for (SDL_GameController*& pad : slots_) {
        if (pad) continue;
        // A failed open stores null, so the slot stays free.
        pad = SDL_GameControllerOpen(device_index);
        return pad != nullptr;
    }
    return false;  // all four slots taken
}

bool GameControllers::close_instance(int32_t instance_id) {
    for (SDL_GameController*& pad : slots_) {
        if (!pad || SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad)) != instance_id) continue;
        SDL_GameControllerClose(pad);
        pad = nullptr;
        return true;
    }
    return false;
}

void GameControllers::close_all() {
    for (SDL_GameController*& pad : slots_) {
        if (pad) SDL_GameControllerClose(pad);
        // Cleared so that a second call, such as the destructor's, closes nothing twice.
        pad = nullptr;
    }
}

bool GameControllers::connected(int slot) const {
    return slot >= 0 && slot < kSlots && slots_[static_cast<std::size_t>(slot)] != nullptr;
}

int GameControllers::connected_count() const {
    int count = 0;
    for (SDL_GameController* pad : slots_) count += pad ? 1 : 0;
    return count;
}

PadState GameControllers::state(int slot) const {
    PadState state;
    // An empty or out-of-range slot reads as a pad at rest.
    if (!connected(slot)) return state;
    SDL_GameController* pad = slots_[static_cast<std::size_t>(slot)];
    for (int button = 0; button < SDL_CONTROLLER_BUTTON_MAX; ++button) {
        // Start is button 6 and sets 0x40.
        if (SDL_GameControllerGetButton(pad, static_cast<SDL_GameControllerButton>(button)))
            state.buttons |= 1u << button;
    }
    state.left_x = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX);
    state.left_y = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTY);
    state.right_x = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_RIGHTX);
    state.right_y = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_RIGHTY);
    state.left_trigger = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT);
    state.right_trigger = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
    return state;
}

}  // namespace platform
