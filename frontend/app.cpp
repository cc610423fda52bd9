#include "frontend/app.hpp"

#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <optional>

#include "frontend/app_data_dir.hpp"
#include "frontend/app_settings.hpp"
#include "frontend/file_dialog.hpp"
#include "frontend/file_launch.hpp"
#include "frontend/overlay.hpp"
#include "frontend/rom_section.hpp"
#include "frontend/single_instance.hpp"
#include "frontend/update_check.hpp"
#include "frontend/window_events.hpp"
#include "platform/game_controllers.hpp"
#include "platform/video_system.hpp"
#include "platform/wake_event.hpp"
#include "platform/window.hpp"

namespace frontend {
namespace {

struct Spine {
    AppServices services{};
    bool selftest = false;
    bool machine_started = false;
    bool in_frame = false;
    int32_t selftest_best_lit = 0;
    uint32_t selftest_last_check = 0;
    uint64_t draw_ns = 0;  // what the last presented picture took, from the pads to the present
    platform::Window window;
    platform::GameControllers pads;
    SingleInstance instance;
};

Spine& spine() {
    static Spine s;
    return s;
}

constexpr uint64_t kDrawLeadNs = 1'000'000;

// Log-off, shutdown or a hang-up of the terminal: the loop stops the threads, which writes the state back.
volatile std::sig_atomic_t session_ending = 0;

void on_session_end(int) {
    session_ending = 1;
}

void watch_session_end() {
    struct sigaction action {};
    action.sa_handler = on_session_end;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

void stop_threads_at_session_end() {
    if (spine().machine_started) spine().services.stop_machine_thread();
    spine().machine_started = false;
}

// True when it took a frame newer than the one shown.
bool take_newest_frame() {
    Spine& s = spine();
    const bool new_frame = s.services.take_latest_frame && s.services.take_latest_frame(ui_frame());
    if (new_frame) upload_ui_frame();
    return new_frame;
}

// The pads, the picture when it changed (always with redraw), then a queued file dialog; true when a picture was
// presented.
bool ui_frame_step(bool redraw) {
    Spine& s = spine();
    if (s.in_frame) return true;
    s.in_frame = true;
    const uint64_t start = platform::tick_ns();
    poll_pads(platform::tick_ms());
    const bool presented = present_if_changed(draw_overlay, take_newest_frame, redraw);
    if (presented) s.draw_ns = platform::tick_ns() - start;
    s.in_frame = false;
    run_pending_file_dialog();
    return presented;
}

// The self-test's verdict once enough frames ran, as the exit code; none before.
std::optional<int> check_selftest() {
    Spine& s = spine();
    uint32_t now = platform::tick_ms();
    if (now - s.selftest_last_check < kSelftestSampleMs) return std::nullopt;
    s.selftest_last_check = now;
    s.selftest_best_lit = std::max(s.selftest_best_lit, count_lit_pixels(ui_frame()));
    EmulationFigures figures = s.services.emulation_stats ? s.services.emulation_stats() : EmulationFigures{};
    if (figures.frames < kSelftestFrames) return std::nullopt;
    s.services.stop_machine_thread();
    s.machine_started = false;
    bool failed = figures.underruns != 0 || s.selftest_best_lit < kSelftestLitPixels;
    char line[256];
    std::snprintf(line, sizeof line, "selftest: frames %u, lit %d, underruns %u -> %s\n", figures.frames,
                  s.selftest_best_lit, figures.underruns, failed ? "FAIL" : "ok");
    write_console(line);
    shutdown_presentation();
    return failed ? 1 : 0;
}

void take_hand_offs() {
    while (std::optional<HandOff> hand_off = spine().instance.take_hand_off()) handle_hand_off(hand_off->path);
}

struct Pumped {
    bool open = true;
    bool redraw = false;  // the window may have been uncovered or resized
};

// Every event that came, each handled at once: input reaches the machine as it arrives.
Pumped pump_events() {
    Spine& s = spine();
    Pumped pumped;
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (platform::is_wake_event(event)) continue;
        s.pads.handle_event(event);
        pumped.open = handle_window_event(event) && pumped.open;
        pumped.redraw = pumped.redraw || asks_for_redraw(event);
    }
    return pumped;
}

// When to start drawing so that the picture is there for the display's next refresh: earlier by the time the last
// picture took, and a millisecond, but by no more than half a refresh period. Where the driver does not wait for
// the vertical blank, this wait stands in for it.
uint64_t draw_time_ns() {
    const platform::Renderer& r = renderer();
    const uint64_t lead = std::clamp<uint64_t>(spine().draw_ns + kDrawLeadNs, kDrawLeadNs, r.refresh_period_ns() / 2);
    const uint64_t refresh = r.next_refresh_ns();
    return refresh > lead ? refresh - lead : 0;
}

// Asleep until an event comes (a key, a finished frame) or the time.
void wait_for_events_until(uint64_t when_ns) {
    const uint64_t now = platform::tick_ns();
    if (when_ns <= now) return;
    SDL_WaitEventTimeout(nullptr, static_cast<int>((when_ns - now + 999'999) / 1'000'000));
}

// Until the window closes; in self-test until the verdict. The thread sleeps in its wait for events, and each one
// is handled as it comes. A finished frame is drawn for the display's next refresh; otherwise the overlay is looked
// at once a refresh period and presented only when its picture changed, so that a key for the machine never takes
// the refresh that the frame it brings about will need.
int run_main_loop() {
    Spine& s = spine();
    bool redraw = true;
    uint64_t next_look_ns = 0;
    while (true) {
        const Pumped pumped = pump_events();
        if (!pumped.open) return 0;
        redraw = redraw || pumped.redraw;
        if (session_ending) {
            stop_threads_at_session_end();
            return 0;
        }
        take_hand_offs();
        report_refused_images();
        // A pad's change goes out as it comes, not once a picture.
        poll_pads(platform::tick_ms());
        if (s.selftest) {
            if (std::optional<int> verdict = check_selftest()) return *verdict;
        }
        if (!s.selftest && s.window.is_minimised()) {
            SDL_WaitEventTimeout(nullptr, kMinimisedWaitMs);
            continue;
        }
        const bool news = redraw || (s.services.frame_waiting && s.services.frame_waiting());
        const uint64_t due = news ? draw_time_ns() : std::max(draw_time_ns(), next_look_ns);
        if (platform::tick_ns() < due) {
            wait_for_events_until(due);
            continue;
        }
        ui_frame_step(redraw);
        redraw = false;
        next_look_ns = platform::tick_ns() + renderer().refresh_period_ns();
    }
}

// --help, --version and an unknown option are answered at once: the exit code; none for a start.
std::optional<int> answer_without_window(const CommandLine& command_line) {
    if (!command_line.unknown_option.empty()) {
        std::fputs(unknown_option_line(command_line.unknown_option).c_str(), stderr);
        return kUsageExitCode;
    }
    if (command_line.help) {
        write_console(usage_text());
        return 0;
    }
    if (command_line.version) {
        write_console(version_line().c_str());
        return 0;
    }
    return std::nullopt;
}

bool open_window() {
    Spine& s = spine();
    return platform::start_video_system() && s.window.create(kWindowTitle, kInitialWidth, kInitialHeight) &&
           init_presentation(s.window);
}

}  // namespace

int32_t count_lit_pixels(const UiFrame& frame) {
    if (!frame.pixels || frame.width <= 0 || frame.height <= 0) return 0;
    int32_t lit = 0;
    const int64_t count = int64_t{frame.width} * frame.height;
    const uint16_t* pixels = frame_pixels(frame);
    for (int64_t i = 0; i < count; ++i) lit += pixels[i] != 0 ? 1 : 0;
    return lit;
}

void write_console(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

const char* start_machine() {
    Spine& s = spine();
    const char* missing = nullptr;
    if (s.services.init_machine(app_data_dir().c_str(), &missing) != 0) return missing ? missing : kDefaultMissingRom;
    s.services.apply_settings();
    s.services.start_machine_thread();
    s.machine_started = true;
    return nullptr;
}

bool is_machine_started() {
    return spine().machine_started;
}

platform::Window& main_window() {
    return spine().window;
}

void request_quit() {
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
}

void run_ui_frame_step() {
    ui_frame_step(true);
}

int run_app(const CommandLine& command_line, const AppServices& services) {
    if (std::optional<int> code = answer_without_window(command_line)) return *code;
    Spine& s = spine();
    s.services = services;
    s.selftest = command_line.selftest;
    // Another instance, or this one after a change of folder, must find the same file.
    const std::string launch_path = absolute_path(command_line.launch_path);

    // A self-test runs by itself even while another instance runs.
    std::string instance = command_line.selftest ? std::string() : instance_folder();
    if (!instance.empty() && !s.instance.acquire(instance)) {
        return hand_off_to_running_instance(instance, launch_path);
    }
    if (app_data_dir().empty()) {
        write_console("Tavro: cannot make the data folder ($XDG_DATA_HOME/Tavro or ~/.local/share/Tavro)\n");
        return 1;
    }
    if (!open_window()) {
        // Read before the video system stops, which clears SDL's cause.
        const std::string cause = platform::video_system_error();
        platform::stop_video_system();
        write_console(("Tavro: cannot open the window: " + cause + "\n").c_str());
        return 1;
    }
    watch_session_end();
    set_input_targets(services.controls, &s.window, &s.pads, on_pad_mode_changed);
    set_window_event_targets(&s.window, services.launch_file);
    load_app_settings();
    if (!s.selftest) schedule_update_check(kUpdatePlatformKey, static_cast<int64_t>(std::time(nullptr)));
    s.window.show();
    s.instance.listen(::getuid());

    if (const char* missing = start_machine()) {
        report_missing_rom(missing);
        if (s.selftest) {
            char line[512];
            std::snprintf(line, sizeof line, "selftest: %s missing in %s\n", missing, app_data_dir().c_str());
            write_console(line);
            return 1;
        }
    }
    if (!launch_path.empty() && !s.selftest && services.launch_file) services.launch_file(launch_path);

    int code = run_main_loop();
    if (s.machine_started) services.stop_machine_thread();
    s.machine_started = false;
    // The exit is the last save point for settings whose save failed.
    if (settings_save_pending()) save_app_settings();
    shutdown_presentation();
    end_update_fetch();
    end_rom_import();
    s.pads.close_all();
    s.window.destroy();
    platform::stop_video_system();
    return code;
}

}  // namespace frontend
