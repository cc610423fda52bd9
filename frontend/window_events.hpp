#pragma once
// The main window's events: the overlay sees each one first, then full screen, the settings hot key, host
// input, dropped files and the end of the window.

#include <string>

union SDL_Event;

namespace platform {
class Window;
}

namespace frontend {

// Set once at start; launch may be null.
void set_window_event_targets(platform::Window* window, void (*launch)(const std::string& path));

// False once the window is closed and the loop must end.
bool handle_window_event(const SDL_Event& event);
// True for the events after which the window must be drawn again although nothing in it changed: it was
// uncovered, resized or shown, or the renderer lost its textures.
bool asks_for_redraw(const SDL_Event& event);

// A second start's request: launch its file when it named one, and bring the window to the front.
void handle_hand_off(const std::string& path);

}  // namespace frontend
