#pragma once
// The program's spine on the UI thread: the single instance, the window, the settings, the start of the
// machine and its threads, the loop that hands input to the machine as it arrives and shows each finished frame
// at the next display refresh, the self-test and the stop.

#include <cstdint>
#include <string>

#include "frontend/command_line.hpp"
#include "frontend/host_input.hpp"
#include "frontend/presentation.hpp"

namespace platform {
class Window;
}

namespace frontend {

struct EmulationFigures {
    uint32_t underruns = 0;
    uint32_t frames = 0;
};

// What the spine calls in the emulation host and in the parts of the front end that launch files.
struct AppServices {
    // Sets the machine up with its ROM check: 0, else non-zero with the missing ROM's name (it may stay null).
    int (*init_machine)(const char* data_folder, const char** missing_name);
    // The stored settings to the machine and the host, then saved.
    void (*apply_settings)();
    void (*start_machine_thread)();
    void (*stop_machine_thread)();
    // 1 when a new frame was copied into the frame.
    int (*take_latest_frame)(UiFrame& frame);
    // True when a frame was published since the last take.
    bool (*frame_waiting)();
    EmulationFigures (*emulation_stats)();
    // Null until files can be launched.
    void (*launch_file)(const std::string& path);
    ControlInput controls;
};

inline constexpr const char* kWindowTitle = "Tavro";
inline constexpr int kInitialWidth = 1280;
inline constexpr int kInitialHeight = 800;
inline constexpr const char* kDefaultMissingRom = "iplrom.dat";
inline constexpr uint32_t kSelftestSampleMs = 100;
inline constexpr uint32_t kSelftestFrames = 600;
inline constexpr int32_t kSelftestLitPixels = 100;
inline constexpr uint32_t kMinimisedWaitMs = 50;

// The process's exit code.
int run_app(const CommandLine& command_line, const AppServices& services);

// Null when the machine runs, else the name of the missing X68000 ROM file.
const char* start_machine();
bool is_machine_started();
// The one top-level window (full screen, raising).
platform::Window& main_window();
// Closes the main window, which ends the loop.
void request_quit();
// One step of the UI thread's loop: the pads, the presented frame, then a queued file dialog; a step asked for
// while one runs does nothing. The emulation thread's frame step is mac::run_frame_step.
void run_ui_frame_step();
// Writes a line to the standard output.
void write_console(const char* text);

// Non-zero pixels of a frame.
int32_t count_lit_pixels(const UiFrame& frame);

}  // namespace frontend
