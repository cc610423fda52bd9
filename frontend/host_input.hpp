#pragma once
// Host input to the control API: keys become USB HID usages (SDL scancodes are HID usages), the mouse goes
// out as relative motion while mouse mode holds the cursor, and four game-controller slots are read once per
// UI frame into pad buttons, sticks and triggers.

#include <cstdint>

union SDL_Event;

namespace platform {
class GameControllers;
class Window;
}  // namespace platform

namespace frontend {

// The control API calls that host input makes.
struct ControlInput {
    void (*hid_key)(int usage, int pressed);
    void (*release_all_keys)();
    void (*mouse)(int dx, int dy, int left, int right);
    void (*pad_button)(int pad, int control, int pressed);
    void (*pad_stick)(int pad, int stick, float x, float y);
    void (*pad_trigger)(int pad, int trigger, float value);
    void (*pad_release_all)();
    int (*pad_get_mode)();
};

// Set once at start: the calls, the window, the controller slots and the pad-mode callback (may be null).
void set_input_targets(const ControlInput& calls, platform::Window* window, platform::GameControllers* pads,
                       void (*on_pad_mode_changed)(int mode));

// The usage of a scancode, or 0 for keys the machine is never given.
int scancode_to_hid(int scancode);

// True when the event was consumed. keys_allowed is false while an overlay field has the keyboard; key
// releases reach the machine regardless.
bool handle_input_event(const SDL_Event& event, bool keys_allowed);

void set_mouse_mode(bool on);
bool mouse_mode_wanted();
bool mouse_captured();
void release_inputs_on_focus_loss();
// Lets go of every key the machine holds down.
void release_machine_keys();

// Once per frame step; now_ms is the tick counter.
void poll_pads(uint32_t now_ms);
int connected_pad_count();
const char* pad_display_name(int index);

// Pad buttons that go out as controls of the pad mapping (the triggers go out as trigger values).
inline constexpr int kPadControlCount = 14;
// -1.0 to 1.0: negative values over 32768, others over 32767.
float stick_axis_to_float(int16_t value);

}  // namespace frontend
