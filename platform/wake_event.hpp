#pragma once
// An event through which another thread wakes the UI thread from its wait for events (a finished frame to show).

union SDL_Event;

namespace platform {

// Once the video system runs, before any thread posts.
void register_wake_event();
// Any thread; nothing before the event is registered.
void post_wake_event();
bool is_wake_event(const SDL_Event& event);

}  // namespace platform
