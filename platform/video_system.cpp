#include "platform/video_system.hpp"

#include <SDL.h>

#include <cstdlib>
#include <cstring>

#include "platform/wake_event.hpp"

namespace platform {
namespace {

std::string& failure() {
    static std::string text;
    return text;
}

bool shows_on_a_screen(const char* driver) {
    return std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0;
}

// Each screen driver's refusal to start, as one line.
std::string screen_driver_refusals() {
    std::string refusals;
    for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
        const char* driver = SDL_GetVideoDriver(i);
        if (!driver || !shows_on_a_screen(driver)) continue;
        if (SDL_VideoInit(driver) == 0) {
            SDL_VideoQuit();
            continue;
        }
        refusals += (refusals.empty() ? "" : ", ") + std::string(SDL_GetError());
    }
    return refusals;
}

}  // namespace

bool start_video_system() {
    failure().clear();
    // The emulated machine owns the keyboard: no IME composition over the window.
    SDL_SetHint(SDL_HINT_IME_SHOW_UI, "0");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_GAMECONTROLLER) != 0) {
        failure() = SDL_GetError();
        return false;
    }
    register_wake_event();
    const char* chosen = std::getenv("SDL_VIDEODRIVER");
    const char* driver = SDL_GetCurrentVideoDriver();
    if ((chosen && chosen[0]) || !driver || shows_on_a_screen(driver)) return true;
    // SDL fell back to a driver without a screen. The others are asked why they refused only on this path, so a
    // start with a display sets its driver up once.
    SDL_Quit();
    SDL_Init(0);
    failure() = "no display (" + screen_driver_refusals() + ")";
    SDL_Quit();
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

uint64_t tick_ns() {
    // Split so that the product stays within 64 bits whatever the counter's rate.
    const uint64_t counter = SDL_GetPerformanceCounter();
    const uint64_t rate = SDL_GetPerformanceFrequency();
    return counter / rate * 1'000'000'000ull + counter % rate * 1'000'000'000ull / rate;
}

}  // namespace platform
