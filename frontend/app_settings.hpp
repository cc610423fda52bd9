#pragma once
// The run's one settings record and its file in the data folder. Everything here runs on the UI thread.

#include <string>

#include "frontend/settings.hpp"

namespace frontend {

// The data folder joined with "settings.ini".
std::string settings_path();
Settings& app_settings();
void load_app_settings();
// Saves the record. A failed save keeps the old file, is logged, is shown once as a notice (until a save
// succeeds again) and leaves the record waiting for the next save point.
void save_app_settings();
// The last save failed and nothing has saved the record since.
bool settings_save_pending();
inline void persist_settings() {
    save_app_settings();
}

}  // namespace frontend
