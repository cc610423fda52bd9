#include "frontend/app_settings.hpp"

#include "frontend/app_data_dir.hpp"

namespace frontend {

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
    save_settings(settings_path(), app_settings());
}

}  // namespace frontend
