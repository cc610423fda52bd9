#pragma once
// Four game-controller slots. A controller that is plugged in takes the lowest free slot and keeps it until it
// is removed; the front end reads the state of every connected slot once per frame.

#include <array>
#include <cstdint>

union SDL_Event;
struct _SDL_GameController;

namespace platform {

// Buttons in SDL's game-controller numbering: bit n is SDL_CONTROLLER_BUTTON n.
enum PadButtonBit : uint32_t {
    kPadA = 1u << 0,
    kPadB = 1u << 1,
    kPadX = 1u << 2,
    kPadY = 1u << 3,
    kPadBack = 1u << 4,
    kPadStart = 1u << 6,
    kPadLeftStick = 1u << 7,
    kPadRightStick = 1u << 8,
    kPadLeftShoulder = 1u << 9,
    kPadRightShoulder = 1u << 10,
    kPadUp = 1u << 11,
    kPadDown = 1u << 12,
    kPadLeft = 1u << 13,
    kPadRight = 1u << 14,
};

struct PadState {
    uint32_t buttons = 0;
    int16_t left_x = 0;
    int16_t left_y = 0;  // down is positive
    int16_t right_x = 0;
    int16_t right_y = 0;
    int16_t left_trigger = 0;  // 0 to 32767
    int16_t right_trigger = 0;

    bool operator==(const PadState&) const = default;
};

class GameControllers {
public:
    static constexpr int kSlots = 4;

    GameControllers() = default;
    ~GameControllers() { close_all(); }
    GameControllers(const GameControllers&) = delete;
    GameControllers& operator=(const GameControllers&) = delete;

    // Device add and remove events; true when the set of connected slots changed.
    bool handle_event(const SDL_Event& event);
    void close_all();

    bool connected(int slot) const;
    int connected_count() const;
    PadState state(int slot) const;

private:
    bool open_device(int device_index);
    bool close_instance(int32_t instance_id);

    std::array<_SDL_GameController*, kSlots> slots_{};
};

}  // namespace platform
