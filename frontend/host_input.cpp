/*
 * Turns SDL events and polled controller states into ControlInput calls, with everything
 * remembered between calls held in one InputState. set_input_targets() resets that state and has
 * to come first. Events then pass through handle_input_event(), which sends keys and captured
 * mouse motion, while poll_pads() compares each slot with the state last sent and passes on only
 * the differences. Losing focus releases keys, pads and mouse together, so that nothing stays held
 * in the machine while the window is not in front.
 */
#include "frontend/host_input.hpp"

#include <SDL.h>

#include <array>

#include "platform/game_controllers.hpp"
#include "platform/window.hpp"

namespace frontend {
namespace {

constexpr uint32_t kModeWatchMs = 50;

// The usages a PC keyboard gives: everything the machine's key table can know, without the GUI keys, Power
// and the keys of other languages.
struct UsageRange {
    int first;
    int last;
};
constexpr std::array<UsageRange, 7> kKeyboardUsages = {{
    {0x04, 0x31},  // letters, digits, Enter to backslash
    {0x33, 0x65},  // ; to Application (0x32 is the ISO key that PC keyboards report as 0x31)
    {0x67, 0x73},  // keypad =, F13 to F24
    {0x85, 0x85},  // keypad comma
    {0x87, 0x8B},  // International 1 to 5
    {0xE0, 0xE2},  // left Ctrl, Shift, Alt
    {0xE4, 0xE6},  // right Ctrl, Shift, Alt
}};

// Pairs one bit of PadState::buttons with its number in the mapping. Numbers 10 and 11 have no row
// in the table below.
struct PadControl {
    uint32_t button;
    int control;
};
// Controls as the mapping numbers them; the triggers go out as trigger values.
constexpr std::array<PadControl, kPadControlCount> kPadControls = {{
    {platform::kPadUp, 0},
    {platform::kPadDown, 1},
    {platform::kPadLeft, 2},
    {platform::kPadRight, 3},
    {platform::kPadA, 4},
    {platform::kPadB, 5},
    {platform::kPadX, 6},
    {platform::kPadY, 7},
    {platform::kPadLeftShoulder, 8},
    {platform::kPadRightShoulder, 9},
    {platform::kPadLeftStick, 12},
    {platform::kPadRightStick, 13},
    {platform::kPadBack, 14},
    {platform::kPadStart, 15},
}};
constexpr int kSelectControl = 14;
constexpr int kStartControl = 15;

// state is what was last sent for this slot; blanking it makes any control still held count as a
// new change.
struct PadSlot {
    bool connected = false;
    platform::PadState state;
};

struct InputState {
    ControlInput calls{};
    platform::Window* window = nullptr;
    platform::GameControllers* pads = nullptr;
    void (*on_pad_mode_changed)(int) = nullptr;
    bool focused = false;  // follows the window's focus events
    // mouse_wanted is the mode asked for and survives a focus loss; captured says whether the
    // window holds the cursor now.
    bool mouse_wanted = false;
    bool captured = false;
    bool left = false;
    bool right = false;
    std::array<PadSlot, platform::GameControllers::kSlots> slots{};
    // 0 means no watch is running, so a real deadline must never be 0.
    uint32_t mode_watch_deadline = 0;
    int mode_before_watch = 0;
};

InputState& input() {
    static InputState state;
    return state;
}

bool window_in_front() {
    return input().window && input().focused;
}

void send_mouse(int dx, int dy) {
    InputState& s = input();
    if (s.calls.mouse) s.calls.mouse(dx, dy, s.left ? 1 : 0, s.right ? 1 : 0);
}

void engage_mouse_capture() {
    InputState& s = input();
    if (s.captured || !window_in_front()) return;
    s.window->set_mouse_captured(true);
    s.captured = true;
    // Both buttons start as up, so the click that engages the capture is not passed on as a press.
    s.left = false;
    s.right = false;
}

void release_mouse_capture() {
    InputState& s = input();
    s.captured = false;
    s.left = false;
    s.right = false;
    // Sent after the flags are cleared, so the machine sees both buttons go up.
    send_mouse(0, 0);
    if (s.window) s.window->set_mouse_captured(false);
}

void send_key(const SDL_KeyboardEvent& key, bool pressed) {
    int usage = scancode_to_hid(key.keysym.scancode);
    if (usage != 0 && input().calls.hid_key) input().calls.hid_key(usage, pressed ? 1 : 0);
}

bool handle_key_down(const SDL_KeyboardEvent& key, bool keys_allowed) {
    const uint16_t mod = key.keysym.mod;
    if (key.keysym.scancode == SDL_SCANCODE_M && (mod & KMOD_CTRL) && (mod & KMOD_SHIFT)) {
        // Holding the chord toggles once; its repeats are consumed without effect. This works even
        // when keys_allowed is false.
        if (!key.repeat) set_mouse_mode(!input().mouse_wanted);
        return true;
    }
    // Alt+F4 is the window manager's; auto-repeats send nothing.
    bool alt_f4 = key.keysym.scancode == SDL_SCANCODE_F4 && (mod & KMOD_ALT);
    if (keys_allowed && !alt_f4 && !key.repeat) send_key(key, true);
    return false;
}

bool handle_mouse_button(const SDL_MouseButtonEvent& button) {
    InputState& s = input();
    bool pressed = button.type == SDL_MOUSEBUTTONDOWN;
    if (button.button == SDL_BUTTON_MIDDLE) {
        if (pressed) set_mouse_mode(!s.mouse_wanted);
        return pressed;
    }
    if (s.captured) {
        if (button.button == SDL_BUTTON_LEFT) s.left = pressed;
        if (button.button == SDL_BUTTON_RIGHT) s.right = pressed;
        // Zero motion reports the button change alone. While captured, other buttons are consumed
        // too and resend the unchanged state.
        send_mouse(0, 0);
        return true;
    }
    // Takes the cursor back after a focus loss, when the mode is still wanted but the capture is
    // gone.
    if (pressed && button.button == SDL_BUTTON_LEFT && s.mouse_wanted) {
        engage_mouse_capture();
        return true;
    }
    return false;
}

void send_pad_changes(int pad, const platform::PadState& before, const platform::PadState& now, uint32_t now_ms) {
    InputState& s = input();
    // XOR leaves the bits that differ: 0101 before and 0110 now give 0011, one release and one
    // press.
    uint32_t changed = before.buttons ^ now.buttons;
    for (const PadControl& control : kPadControls) {
        if (!(changed & control.button)) continue;
        bool pressed = (now.buttons & control.button) != 0;
        bool mode_chord = control.control == kSelectControl || control.control == kStartControl;
        if (pressed && mode_chord && s.mode_watch_deadline == 0 && s.calls.pad_get_mode) {
            // The mode is read before the press goes out below, so the later comparison can show
            // what the press changed. A second press during a watch does not restart it.
            s.mode_before_watch = s.calls.pad_get_mode();
            s.mode_watch_deadline = now_ms + kModeWatchMs;
            // The sum can wrap to 0, as with now_ms 4294967246, which would read as no watch.
            if (s.mode_watch_deadline == 0) s.mode_watch_deadline = 1;
        }
        if (s.calls.pad_button) s.calls.pad_button(pad, control.control, pressed ? 1 : 0);
    }
    // Sticks and triggers need both calls; if either is null, neither is sent.
    if (!s.calls.pad_stick || !s.calls.pad_trigger) return;
    // SDL's y axes already grow downwards, the direction the pad mapping takes.
    if (before.left_x != now.left_x || before.left_y != now.left_y) {
        s.calls.pad_stick(pad, 0, stick_axis_to_float(now.left_x), stick_axis_to_float(now.left_y));
    }
    if (before.right_x != now.right_x || before.right_y != now.right_y) {
        s.calls.pad_stick(pad, 1, stick_axis_to_float(now.right_x), stick_axis_to_float(now.right_y));
    }
    if (before.left_trigger != now.left_trigger) s.calls.pad_trigger(pad, 0, now.left_trigger / 32767.0f);
    if (before.right_trigger != now.right_trigger) s.calls.pad_trigger(pad, 1, now.right_trigger / 32767.0f);
}

void check_mode_watch(uint32_t now_ms) {
    InputState& s = input();
    // True from the deadline on: a press at 1000 sets 1050, and the first poll at 1050 or later
    // reads the mode again. The callback runs only if the mode differs.
    if (s.mode_watch_deadline == 0 || !(s.mode_watch_deadline - 1 < now_ms)) return;
    s.mode_watch_deadline = 0;
    if (!s.calls.pad_get_mode) return;
    int mode = s.calls.pad_get_mode();
    if (mode != s.mode_before_watch && s.on_pad_mode_changed) s.on_pad_mode_changed(mode);
}

}  // namespace

void set_input_targets(const ControlInput& calls, platform::Window* window, platform::GameControllers* pads,
                       void (*on_pad_mode_changed)(int mode)) {
    input() = InputState{};
    input().calls = calls;
    input().window = window;
    input().pads = pads;
    input().on_pad_mode_changed = on_pad_mode_changed;
    // Focus events report only later changes, so the starting value is asked from the window.
    input().focused = window && window->has_input_focus();
}

int scancode_to_hid(int scancode) {
    for (const UsageRange& range : kKeyboardUsages) {
        // Both ends are inclusive. 0x04 comes back as itself, while 0x66 falls between two ranges
        // and gives 0, which send_key() drops.
        if (scancode >= range.first && scancode <= range.last) return scancode;
    }
    return 0;
}

bool handle_input_event(const SDL_Event& event, bool keys_allowed) {
    InputState& s = input();
    switch (event.type) {
        case SDL_KEYDOWN:
            return handle_key_down(event.key, keys_allowed);
        case SDL_KEYUP:
            // A key pressed before an overlay took the keyboard would otherwise stay down in the
            // machine.
            send_key(event.key, false);
            return false;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            return handle_mouse_button(event.button);
        case SDL_MOUSEMOTION:
            if (!s.captured) return false;
            send_mouse(event.motion.xrel, event.motion.yrel);
            return true;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) s.focused = true;
            if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
                s.focused = false;
                release_inputs_on_focus_loss();
            }
            return false;
        default:
            return false;
    }
}

void set_mouse_mode(bool on) {
    // Recorded even if the capture can't engage now; a later left click then does it.
    input().mouse_wanted = on;
    if (on) {
        engage_mouse_capture();
    } else if (input().captured) {
        release_mouse_capture();
    }
}

bool mouse_mode_wanted() {
    return input().mouse_wanted;
}

bool mouse_captured() {
    return input().captured;
}

void release_inputs_on_focus_loss() {
    InputState& s = input();
    if (s.calls.release_all_keys) s.calls.release_all_keys();
    if (s.calls.pad_release_all) s.calls.pad_release_all();
    // Blanked to match the release just sent, so a button still held when focus returns goes out
    // as a new press.
    for (PadSlot& slot : s.slots) slot.state = platform::PadState{};
    if (s.captured) release_mouse_capture();
}

void release_machine_keys() {
    if (input().calls.release_all_keys) input().calls.release_all_keys();
}

void poll_pads(uint32_t now_ms) {
    InputState& s = input();
    if (!s.pads) return;
    bool set_changed = false;
    int pad = 0;
    for (int i = 0; i < platform::GameControllers::kSlots; ++i) {
        PadSlot& slot = s.slots[static_cast<std::size_t>(i)];
        bool connected = s.pads->connected(i);
        if (connected != slot.connected) {
            slot.connected = connected;
            slot.state = platform::PadState{};
            set_changed = true;
        }
        if (!connected) continue;
        // Connected slots are numbered without gaps: with slots 0 and 2 connected, slot 2 is pad
        // 1. Counting comes before the focus test, so numbers don't depend on focus.
        int number = pad++;
        if (!window_in_front()) continue;
        platform::PadState now = s.pads->state(i);
        if (now == slot.state) continue;
        send_pad_changes(number, slot.state, now, now_ms);
        slot.state = now;
    }
    if (set_changed) {
        // A change in the set can shift the numbers: if slot 0 goes, slot 2 turns from pad 1 into
        // pad 0. Everything is released, and controls still held are sent again under the new
        // number at the next poll in focus.
        if (s.calls.pad_release_all) s.calls.pad_release_all();
        for (PadSlot& slot : s.slots) slot.state = platform::PadState{};
    }
    check_mode_watch(now_ms);
}

int connected_pad_count() {
    return input().pads ? input().pads->connected_count() : 0;
}

const char* pad_display_name(int) {
    return "XINPUT CONTROLLER";
}

float stick_axis_to_float(int16_t value) {
    // The int16_t range is lopsided, so each side has its own divisor: -32768 gives exactly -1.0
    // and 32767 exactly 1.0.
    return value < 0 ? value / 32768.0f : value / 32767.0f;
}

}  // namespace frontend
