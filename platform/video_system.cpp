#include "platform/video_system.hpp"

#include <SDL.h>

#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

std::string& failure() {
    static std::string text;
    return text;
}

bool shows_on_a_screen(const char* driver) {
    return std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0;
}

// The first driver that starts on a screen; empty when none does, with each driver's refusal in failure().
std::string first_screen_driver() {
    std::string refusals;
    for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
        const char* driver = SDL_GetVideoDriver(i);
        if (!driver || !shows_on_a_screen(driver)) continue;
        if (SDL_VideoInit(driver) == 0) {
            SDL_VideoQuit();
            return driver;
        }
        refusals += (refusals.empty() ? "" : ", ") + std::string(SDL_GetError());
    }
    failure() = "no display (" + refusals + ")";
    return {};
}

}  // namespace

bool start_video_system() {
    failure().clear();
    // The emulated machine owns the keyboard: no IME composition over the window.
    SDL_SetHint(SDL_HINT_IME_SHOW_UI, "0");
    const char* chosen = std::getenv("SDL_VIDEODRIVER");
    if (!chosen || !chosen[0]) {
        if (SDL_Init(0) != 0) {
            failure() = SDL_GetError();
            return false;
        }
        const std::string driver = first_screen_driver();
        if (driver.empty()) return false;
        SDL_SetHint(SDL_HINT_VIDEODRIVER, driver.c_str());
    }
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_GAMECONTROLLER) == 0) return true;
    failure() = SDL_GetError();
    return false;
}

void stop_video_system() {
    SDL_Quit();
}

std::string video_system_error() {
    return failure().empty() ? std::string(SDL_GetError()) : failure();
}

unsigned tick_ms() {
    return SDL_GetTicks();
}

}  // namespace platform
