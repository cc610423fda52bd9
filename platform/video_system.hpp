#pragma once
// SDL's video, event and game-controller subsystems for the life of the front end.

namespace platform {

// False when SDL cannot start its video subsystem (no display).
bool start_video_system();
void stop_video_system();

// Milliseconds since the video system started; wraps like a 32-bit tick counter.
unsigned tick_ms();

}  // namespace platform
