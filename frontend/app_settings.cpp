/*
 * Holds the run's single settings record and moves it between memory and its file. A failed save
 * is remembered, so that a later save point, such as the program's exit, can ask whether one is
 * still owed.
 */
#include "frontend/app_settings.hpp"

#include <cstdio>

#include "frontend/app_data_dir.hpp"
#include "frontend/overlay.hpp"

namespace frontend {
namespace {

struct SaveState {
    bool pending = false;
    bool failure_shown = false;
};

SaveState& save_state() {
    static SaveState state;
    return state;
}

}  // namespace

std::string settings_path() {
    return app_data_dir() + "/settings.ini";
}

Settings& app_settings() {
    static Settings settings;
    return settings;
}

void load_app_settings() {
    app_settings() = load_settings(settings_path());
}

void save_app_settings() {
    SaveState& state = save_state();
    if (save_settings(settings_path(), app_settings())) {
        // Clears both flags, so a failure after this success shows the notice again.
        state = SaveState{};
        return;
    }
    state.pending = true;
    std::fprintf(stderr, "[tavro] cannot save %s; it will be tried again\n", settings_path().c_str());
    // Repeated failures are still logged, but interrupt the user once.
    if (state.failure_shown) return;
    state.failure_shown = true;
    show_notice("Cannot save the settings. They will be saved again with the next change.");
}

bool settings_save_pending() {
    return save_state().pending;
}

}  // namespace frontend
