#pragma once
// The run's one settings record and its file in the data folder. Everything here runs on the UI thread.

#include <string>

#include "frontend/settings.hpp"

namespace frontend {

// The data folder joined with "settings.ini".
std::string settings_path();
Settings& app_settings();
void load_app_settings();
// Saves the record; a failed save keeps the old file and is not reported.
void save_app_settings();
inline void persist_settings() {
    save_app_settings();
}

}  // namespace frontend
