#pragma once
// SDL's video, event and game-controller subsystems for the life of the front end.

#include <cstdint>
#include <string>

namespace platform {

// False when SDL cannot start its video subsystem on a screen (no display); video_system_error then says why.
// Unless SDL_VIDEODRIVER names one, only the drivers that show a window on a screen are tried: SDL would
// otherwise fall back to its offscreen driver and run with a window that nobody sees.
bool start_video_system();
void stop_video_system();
// SDL's cause of the last failure to start video, a window or a renderer, as one line without its newline.
std::string video_system_error();

// Milliseconds since the video system started; wraps like a 32-bit tick counter.
unsigned tick_ms();
// Nanoseconds of the steady high-resolution counter.
uint64_t tick_ns();

}  // namespace platform
