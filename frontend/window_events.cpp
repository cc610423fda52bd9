/*
 * Passes each SDL event down a fixed chain: the overlay if it is running, the front-end keys, host
 * input, then dropped files and quit. The window pointer and the launch callback sit in one
 * function-local static that set_window_event_targets fills and that key handling, drops and
 * hand-offs read. While either is null, the steps that need it are skipped.
 */
#include "frontend/window_events.hpp"

#include <SDL.h>

#include "frontend/host_input.hpp"
#include "frontend/overlay.hpp"
#include "platform/overlay_context.hpp"
#include "platform/window.hpp"

namespace frontend {
namespace {

struct WindowTargets {
    platform::Window* window = nullptr;
    void (*launch)(const std::string&) = nullptr;
    bool drop_taken = false;  // only the first file of a drop is launched
};

WindowTargets& targets() {
    static WindowTargets t;
    return t;
}

// Alt+Enter and F12 belong to the front end whatever the overlay wants; true when the key was one of them.
bool handle_front_end_key(const SDL_KeyboardEvent& key) {
    // Repeats of a held key fall through to host input; acting on them would flip full screen or
    // the settings window for as long as the key is held.
    if (key.repeat) return false;
    SDL_Scancode code = key.keysym.scancode;
    if ((code == SDL_SCANCODE_RETURN || code == SDL_SCANCODE_KP_ENTER) && (key.keysym.mod & KMOD_ALT)) {
        if (targets().window) targets().window->toggle_full_screen();
        return true;
    }
    if (code == SDL_SCANCODE_F12) {
        toggle_settings_window();
        release_machine_keys();
        return true;
    }
    return false;
}

void handle_drop(const SDL_DropEvent& drop) {
    // Begin and complete both clear the flag, so a drop of three files launches the first and the
    // next drop can launch again.
    if (drop.type == SDL_DROPBEGIN) targets().drop_taken = false;
    if (drop.type == SDL_DROPFILE && drop.file && !targets().drop_taken) {
        targets().drop_taken = true;
        if (targets().launch) targets().launch(drop.file);
    }
    if (drop.type == SDL_DROPCOMPLETE) targets().drop_taken = false;
    // SDL2 gives the receiver ownership of the string. It is freed last because launch reads it,
    // and for files that were not launched too; begin and complete carry null, which SDL_free
    // accepts.
    SDL_free(drop.file);
}

}  // namespace

void set_window_event_targets(platform::Window* window, void (*launch)(const std::string& path)) {
    targets() = WindowTargets{window, launch, false};
}

bool handle_window_event(const SDL_Event& event) {
    if (platform::overlay_running()) platform::overlay_process_event(event);
    bool keys_allowed = !platform::overlay_wants_keyboard();
    if (event.type == SDL_KEYDOWN && handle_front_end_key(event.key)) return true;
    if (handle_input_event(event, keys_allowed)) return true;
    switch (event.type) {
        case SDL_QUIT:
            return false;
        case SDL_DROPBEGIN:
        case SDL_DROPFILE:
        case SDL_DROPTEXT:
        case SDL_DROPCOMPLETE:
            handle_drop(event.drop);
            return true;
        default:
            return true;
    }
}

bool asks_for_redraw(const SDL_Event& event) {
    return event.type == SDL_WINDOWEVENT || event.type == SDL_RENDER_TARGETS_RESET ||
           event.type == SDL_RENDER_DEVICE_RESET;
}

void handle_hand_off(const std::string& path) {
    if (!path.empty() && targets().launch) targets().launch(path);
    if (targets().window) targets().window->raise_to_front();
}

}  // namespace frontend
