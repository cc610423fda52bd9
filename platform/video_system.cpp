#include "platform/video_system.hpp"

#include <SDL.h>

namespace platform {

bool start_video_system() {
    // The emulated machine owns the keyboard: no IME composition over the window.
    SDL_SetHint(SDL_HINT_IME_SHOW_UI, "0");
    return SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_GAMECONTROLLER) == 0;
}

void stop_video_system() {
    SDL_Quit();
}

unsigned tick_ms() {
    return SDL_GetTicks();
}

}  // namespace platform
