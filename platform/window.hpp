#pragma once
// The one top-level window: creation at a size scaled to the display, raising, desktop full screen, and the
// relative mouse mode that hides the cursor and holds it inside the window.

#include <cstdint>

struct SDL_Window;

namespace platform {

// The display's DPI over 96; 1 when the display does not say.
float display_scale();

class Window {
public:
    Window() = default;
    ~Window() { destroy(); }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // A resizable, hidden window whose client area is width x height at 96 DPI, scaled by the display's DPI.
    bool create(const char* title, int width, int height);
    void destroy();

    SDL_Window* sdl() const { return window_; }
    uint32_t id() const;

    void show();
    // Restores a minimised window and brings it to the front with the input focus.
    void raise_to_front();
    bool is_minimised() const;
    bool has_input_focus() const;

    void toggle_full_screen();
    bool is_full_screen() const;

    // On: the cursor is hidden, held in the window, and motion arrives as relative steps.
    void set_mouse_captured(bool on);

private:
    SDL_Window* window_ = nullptr;
};

}  // namespace platform
