#include "platform/wake_event.hpp"

#include <SDL.h>

#include <atomic>
#include <cstdint>

namespace platform {
namespace {

// 0 until registered; SDL hands out user event types from SDL_USEREVENT on.
std::atomic<uint32_t> wakeType{0};

}  // namespace

void register_wake_event() {
    if (wakeType.load() != 0) return;
    const Uint32 type = SDL_RegisterEvents(1);
    if (type != static_cast<Uint32>(-1)) wakeType.store(type);
}

void post_wake_event() {
    const uint32_t type = wakeType.load();
    if (type == 0) return;
    SDL_Event event{};
    event.type = type;
    SDL_PushEvent(&event);
}

bool is_wake_event(const SDL_Event& event) {
    const uint32_t type = wakeType.load();
    return type != 0 && event.type == type;
}

}  // namespace platform
