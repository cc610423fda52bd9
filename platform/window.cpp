/*
 * Wraps one SDL window and its state queries. create makes it hidden at a size scaled by the
 * display's DPI, and show reveals it. The state is read from SDL's window flags on each query, so
 * changes made by the user or the window manager are seen too.
 */
#include "platform/window.hpp"

#include <SDL.h>

namespace platform {
namespace {

constexpr float kBaseDpi = 96.0f;

}  // namespace

float display_scale() {
    float dpi = 0.0f;
    if (SDL_GetDisplayDPI(0, &dpi, nullptr, nullptr) != 0 || dpi <= 0.0f) return 1.0f;
    // At 144 DPI the scale is 1.5, so create turns a width of 800 into 1200.
    return dpi / kBaseDpi;
}

bool Window::create(const char* title, int width, int height) {
    destroy();
    float scale = display_scale();
    window_ = SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                               static_cast<int>(static_cast<float>(width) * scale),
                               static_cast<int>(static_cast<float>(height) * scale),
                               SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN | SDL_WINDOW_ALLOW_HIGHDPI);
    return window_ != nullptr;
}

void Window::destroy() {
    if (!window_) return;
    SDL_DestroyWindow(window_);
    window_ = nullptr;
}

uint32_t Window::id() const {
    // SDL window ids start at 1, so 0 matches no window.
    return window_ ? SDL_GetWindowID(window_) : 0;
}

void Window::show() {
    SDL_ShowWindow(window_);
}

void Window::raise_to_front() {
    if (is_minimised()) SDL_RestoreWindow(window_);
    SDL_RaiseWindow(window_);
}

bool Window::is_minimised() const {
    return (SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) != 0;
}

bool Window::has_input_focus() const {
    return (SDL_GetWindowFlags(window_) & SDL_WINDOW_INPUT_FOCUS) != 0;
}

void Window::toggle_full_screen() {
    SDL_SetWindowFullscreen(window_, is_full_screen() ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
}

bool Window::is_full_screen() const {
    // The desktop mode's flag contains the plain full-screen bit, so the whole mask is compared; a
    // non-zero test would also accept plain full screen.
    return (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP;
}

void Window::set_mouse_captured(bool on) {
    SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE);
}

}  // namespace platform
