/*
 * Gathers the host's functions into one table of services, so that the code receiving it can set
 * up and run the machine, fetch frames and pass on input without naming the host itself. Entries
 * that already fit are stored as they are; the rest go through small lambdas or local functions
 * that adapt arguments and results. Only the thread start adds steps of its own, since sound
 * output and frame wake-ups have to be in place first.
 */
#include "frontend/host_services.hpp"

#include "frontend/file_launch.hpp"
#include "frontend/settings_apply.hpp"
#include "host/audio/audio_output.hpp"
#include "host/control_api/control_api.hpp"
#include "host/emulation/emulation_thread.hpp"
#include "host/emulation/frame_slots.hpp"
#include "host/machine_api/machine_host.hpp"
#include "platform/sdl_audio_device.hpp"
#include "platform/wake_event.hpp"

namespace frontend {
namespace {

EmulationFigures emulation_figures() {
    mac::EmulationStats stats{};
    mac::emulation_stats(stats);
    return EmulationFigures{stats.underruns, stats.frameCount};
}

// The audio output plays through SDL's default device; without one the emulation paces by the wall clock.
void start_machine_thread() {
    // Static so that the device outlives this call, as the thread started below runs on after it
    // returns.
    static platform::SdlAudioDevice device;
    mac::set_audio_device(&device);
    // Each finished frame wakes the UI thread, which shows it at the next refresh.
    mac::set_frame_listener(platform::post_wake_event);
    // Last, so that the thread finds the device and the listener from its first frame on.
    mac::start_machine_thread();
}

}  // namespace

AppServices host_services() {
    AppServices services{};
    services.init_machine = [](const char* folder, const char** missing) { return mac::init_machine(folder, missing); };
    services.apply_settings = apply_app_settings;
    services.start_machine_thread = start_machine_thread;
    services.stop_machine_thread = mac::stop_machine_thread;
    services.take_latest_frame = mac::take_latest_frame;
    services.frame_waiting = mac::latest_frame_waiting;
    services.emulation_stats = emulation_figures;
    services.launch_file = launch_file;
    services.controls = ControlInput{
        [](int usage, int pressed) { mac_hid_key(usage, pressed); },
        mac_release_all_keys,
        [](int dx, int dy, int left, int right) { mac_mouse(dx, dy, left, right); },
        [](int pad, int control, int pressed) { mac_pad_button(pad, control, pressed); },
        [](int pad, int stick, float x, float y) { mac_pad_stick(pad, stick, x, y); },
        [](int pad, int trigger, float value) { mac_pad_trigger(pad, trigger, value); },
        mac_pad_release_all,
        [] { return static_cast<int>(mac_pad_get_mode()); },
    };
    return services;
}

}  // namespace frontend
